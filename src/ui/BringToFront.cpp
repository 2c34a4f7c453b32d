#include "ui/BringToFront.h"

#include <QWidget>

namespace vyra {

void bringToFront(QWidget& window) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace vyra
