// The status menu of the tray item (and of the window's own menu bar, so
// that its items stay reachable where the desktop has no tray): About,
// Check For Updates..., Preferences, Start/Stop and Quit, with separators
// between the groups. Items are enabled only by code, never automatically.
//
// Threads: main thread only.
#pragma once

#include <QMenu>

namespace vyra {

class PXMenuDelegate;

class StatusMenu : public QMenu {
    Q_OBJECT

public:
    static constexpr const char* kAboutTitle = "About VyraSource Pro";
    static constexpr const char* kCheckForUpdatesTitle = "Check For Updates...";
    static constexpr const char* kPreferencesTitle = "Preferences";
    static constexpr const char* kStartTitle = "Start";
    static constexpr const char* kStopTitle = "Stop";
    static constexpr const char* kQuitTitle = "Quit VyraSource Pro";

    // The delegate must outlive the menu. The Start item starts disabled.
    StatusMenu(PXMenuDelegate& delegate, const QString& title, QWidget* parent = nullptr);

    // The item titled "Start", else the one titled "Stop"; null with neither.
    QAction* startStopMenuItem() const;

private:
    QAction* AddItem(const QString& title, void (PXMenuDelegate::*action)());

    PXMenuDelegate& m_delegate;
};

}  // namespace vyra
