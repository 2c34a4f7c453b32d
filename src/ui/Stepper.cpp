/*
 * Hides the spin box's text field and fixes the width so that only the arrows remain.
 */
#include "ui/Stepper.h"

#include <QLineEdit>

namespace vyra {

Stepper::Stepper(int minimum, int maximum, int step, QWidget* parent) : QSpinBox(parent) {
    setRange(minimum, maximum);
    setSingleStep(step);
    setKeyboardTracking(false);
    lineEdit()->hide();
    setFixedWidth(22);
}

}  // namespace vyra
