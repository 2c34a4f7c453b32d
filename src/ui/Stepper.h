// A stepper: the up and down arrows of a spin box without its text, for
// values whose label beside it says them in words ("Grid : 4x4").
//
// Threads: main thread only.
#pragma once

#include <QSpinBox>

namespace vyra {

class Stepper final : public QSpinBox {
    Q_OBJECT

public:
    Stepper(int minimum, int maximum, int step, QWidget* parent = nullptr);
};

}  // namespace vyra
