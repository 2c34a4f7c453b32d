// The tray item: a QSystemTrayIcon with the status menu, showing the running
// or the stopped image (with its alternate as the highlighted form).
// Clicking it opens the menu, as a status item does.
//
// Threads: main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

namespace vyra {

class StatusMenu;

class StatusItem : public QObject {
    Q_OBJECT

public:
    // A new, shown tray item with the menu (which must outlive it) and the
    // stopped images.
    static std::unique_ptr<StatusItem> statusItemWithMenu(StatusMenu& menu);

    void setImageRunning(bool running);
    // The name of the image shown.
    const QString& imageName() const { return m_imageName; }
    QSystemTrayIcon& trayIcon() { return m_trayIcon; }

private:
    explicit StatusItem(StatusMenu& menu);

    StatusMenu& m_menu;
    QSystemTrayIcon m_trayIcon;
    QString m_imageName;
};

}  // namespace vyra
