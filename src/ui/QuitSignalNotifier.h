// Turns SIGTERM and SIGINT (a session logout, a service manager, Ctrl-C)
// into a Qt signal on the main thread, so they quit the way the menu's Quit does: sources stopped
// within a bound, the settings written. The handler only writes to an eventfd, which a socket
// notifier reads; it also puts the default action back, so a second signal
// ends a quit that hangs.
//
// Threads: made, used and destroyed on the main thread; the signals may
// arrive on any thread. One at a time.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace vyra {

class QuitSignalNotifier : public QObject {
    Q_OBJECT

public:
    explicit QuitSignalNotifier(QObject* parent = nullptr);
    // Restores the dispositions it replaced.
    ~QuitSignalNotifier() override;
    QuitSignalNotifier(const QuitSignalNotifier&) = delete;
    QuitSignalNotifier& operator=(const QuitSignalNotifier&) = delete;

    // False when the eventfd could not be made (the signals then keep
    // their default action).
    bool IsValid() const { return m_notifier != nullptr; }

signals:
    void quitRequested();

private:
    void OnReadable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace vyra
