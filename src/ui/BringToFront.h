// Brings a window to the front: shown, not minimised, raised and active.
// Threads: main thread only.
#pragma once

class QWidget;

namespace vyra {

void bringToFront(QWidget& window);

}  // namespace vyra
