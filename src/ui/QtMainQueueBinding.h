// Serves the application's main queue from the Qt event loop: a socket
// notifier on the queue's wake-up descriptor runs the queued tasks as soon
// as one is posted, and one single-shot timer is armed for the earliest
// queue timer. Nothing polls, and no second loop runs.
//
// Threads: main thread only; the queue's posters may be on any thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "app/MainQueueWaker.h"

class QSocketNotifier;

namespace vyra {

class QtMainQueueBinding : public QObject {
    Q_OBJECT

public:
    // Binds the application's main queue to this thread.
    explicit QtMainQueueBinding(QObject* parent = nullptr);
    ~QtMainQueueBinding() override;

    // False when the wake-up descriptor could not be made.
    bool IsValid() const { return m_notifier != nullptr; }

private:
    void Serve();

    MainQueueWaker m_waker;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_timer;
};

}  // namespace vyra
