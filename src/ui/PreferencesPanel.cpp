/*
 * Hands the view to the main window, which then owns it, and takes the menu from that view, so the
 * view must have its menu before the panel is built.
 */
#include "ui/PreferencesPanel.h"

#include <QCloseEvent>
#include <QMenuBar>

#include "ui/AppImages.h"
#include "ui/StatusMenu.h"
#include "ui/VyraSourceView2.h"

namespace vyra {

PreferencesPanel::PreferencesPanel(VyraSourceView2* view, QWidget* parent)
    : QMainWindow(parent), m_view(view) {
    setCentralWidget(m_view);
    menuBar()->addMenu(m_view->windowMenu());
    setWindowIcon(AppImages::Pixmap(AppImages::kApplicationIcon));
}

void PreferencesPanel::closeEvent(QCloseEvent* event) {
    // Without a handler the window closes unasked.
    if (m_shouldClose && !m_shouldClose()) {
        event->ignore();
        return;
    }
    // Hidden, not destroyed: the application and the sources go on.
    event->accept();
}

}  // namespace vyra
