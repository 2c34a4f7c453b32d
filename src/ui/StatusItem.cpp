/*
 * Ties the tray icon to the status menu: the platform opens the menu as a context menu, and a
 * plain click pops it up at the pointer.
 */
#include "ui/StatusItem.h"

#include <QCursor>

#include "ui/AppImages.h"
#include "ui/StatusMenu.h"

namespace vyra {

std::unique_ptr<StatusItem> StatusItem::statusItemWithMenu(StatusMenu& menu) {
    std::unique_ptr<StatusItem> item(new StatusItem(menu));
    // The icon has to be set before show, since a tray icon without an image does not appear.
    item->setImageRunning(false);
    item->m_trayIcon.show();
    return item;
}

StatusItem::StatusItem(StatusMenu& menu) : m_menu(menu) {
    m_trayIcon.setContextMenu(&m_menu);
    m_trayIcon.setToolTip("VyraSource");
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    m_menu.popup(QCursor::pos());
            });
}

void StatusItem::setImageRunning(bool running) {
    m_imageName = running ? AppImages::kStatusRunning : AppImages::kStatusStopped;
    const QString alternate = running ? AppImages::kStatusRunningAlt : AppImages::kStatusStoppedAlt;
    m_trayIcon.setIcon(AppImages::IconWithAlternate(m_imageName, alternate));
}

}  // namespace vyra
