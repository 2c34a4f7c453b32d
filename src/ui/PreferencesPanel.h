// The preferences window: the main view as its content and the status
// menu's items in its own menu bar, so Start/Stop and Quit stay reachable
// where the desktop has no tray. Closing it only hides it, after asking
// the close handler (the delegate).
//
// Threads: main thread only.
#pragma once

#include <QMainWindow>
#include <functional>

namespace vyra {

class VyraSourceView2;

class PreferencesPanel : public QMainWindow {
    Q_OBJECT

public:
    // Takes ownership of the view.
    explicit PreferencesPanel(VyraSourceView2* view, QWidget* parent = nullptr);

    VyraSourceView2& contentView() const { return *m_view; }
    // Asked before the window closes; false keeps it open.
    void setShouldClose(std::function<bool()> shouldClose) { m_shouldClose = std::move(shouldClose); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    VyraSourceView2* m_view;
    std::function<bool()> m_shouldClose;
};

}  // namespace vyra
