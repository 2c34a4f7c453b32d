// The Advanced tab of the preferences window; an empty frame for now.
// Threads: main thread only.
#pragma once

#include "ui/EmptyTabViewItemView.h"

namespace vyra {

class AdvancedTabViewItemView final : public EmptyTabViewItemView {
    Q_OBJECT

public:
    explicit AdvancedTabViewItemView(PreferencesModel& model, QWidget* parent = nullptr)
        : EmptyTabViewItemView(model, "Advanced", parent) {}
};

}  // namespace vyra
