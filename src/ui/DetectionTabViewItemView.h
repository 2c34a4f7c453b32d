// The Detection tab of the preferences window; an empty frame for now.
// Threads: main thread only.
#pragma once

#include "ui/EmptyTabViewItemView.h"

namespace vyra {

class DetectionTabViewItemView final : public EmptyTabViewItemView {
    Q_OBJECT

public:
    explicit DetectionTabViewItemView(PreferencesModel& model, QWidget* parent = nullptr)
        : EmptyTabViewItemView(model, "Detection", parent) {}
};

}  // namespace vyra
