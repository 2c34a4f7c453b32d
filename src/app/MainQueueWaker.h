// Lets a foreign event loop (Qt's) serve the main queue without a second loop
// and without polling: every Post and timer scheduling writes to an eventfd,
// which the loop watches; when it is readable the loop calls Serve, then
// waits for the descriptor again or for TimeUntilNextTimer, whichever comes
// first.
//
// Threads: construct, Serve and TimeUntilNextTimer on the main thread (the
// constructor binds the queue to it); the wake-up itself comes from any
// thread. Destruction removes the wake handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace vyra {

class MainQueue;

class MainQueueWaker {
public:
    // The application's main queue.
    MainQueueWaker();
    explicit MainQueueWaker(MainQueue& queue);
    ~MainQueueWaker();
    MainQueueWaker(const MainQueueWaker&) = delete;
    MainQueueWaker& operator=(const MainQueueWaker&) = delete;

    // -1 when no eventfd could be made (the loop then cannot be served).
    int Descriptor() const { return m_fd; }
    // Clears the wake-up and runs what is due; returns how many ran.
    size_t Serve();
    // Until the earliest timer is due (zero when overdue); nullopt with none.
    std::optional<std::chrono::milliseconds> TimeUntilNextTimer() const;

private:
    MainQueue& m_queue;
    int m_fd = -1;
};

}  // namespace vyra
