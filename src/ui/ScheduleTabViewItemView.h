// The Schedule tab of the preferences window; an empty frame for now.
// Threads: main thread only.
#pragma once

#include "ui/EmptyTabViewItemView.h"

namespace vyra {

class ScheduleTabViewItemView final : public EmptyTabViewItemView {
    Q_OBJECT

public:
    explicit ScheduleTabViewItemView(PreferencesModel& model, QWidget* parent = nullptr)
        : EmptyTabViewItemView(model, "Schedule", parent) {}
};

}  // namespace vyra
