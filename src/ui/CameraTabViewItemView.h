// The Camera tab of the preferences window; an empty frame for now.
// Threads: main thread only.
#pragma once

#include "ui/EmptyTabViewItemView.h"

namespace vyra {

class CameraTabViewItemView final : public EmptyTabViewItemView {
    Q_OBJECT

public:
    explicit CameraTabViewItemView(PreferencesModel& model, QWidget* parent = nullptr)
        : EmptyTabViewItemView(model, "Camera", parent) {}
};

}  // namespace vyra
