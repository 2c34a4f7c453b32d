// The Cloud tab of the preferences window; an empty frame for now.
// Threads: main thread only.
#pragma once

#include "ui/EmptyTabViewItemView.h"

namespace vyra {

class CloudTabViewItemView final : public EmptyTabViewItemView {
    Q_OBJECT

public:
    explicit CloudTabViewItemView(PreferencesModel& model, QWidget* parent = nullptr)
        : EmptyTabViewItemView(model, "Cloud", parent) {}
};

}  // namespace vyra
