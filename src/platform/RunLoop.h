// Drives a MainQueue on the current thread where there is no Qt event loop
// (headless runs and tests). Run, RunUntil: the thread that owns the loop
// (they bind the queue to it); Stop: any thread, including from a task.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/MainQueue.h"

namespace vyra {

class RunLoop {
public:
    explicit RunLoop(MainQueue& queue = MainQueue::Shared());

    // Runs tasks and timers until Stop.
    void Run();
    // Asks Run (or RunUntil) to return after the task or timer now running;
    // queued work stays queued. A Stop before Run makes it return at once.
    void Stop();

    // Runs tasks and timers until done() holds (true) or timeout passes in real
    // time or Stop is called (false). done is checked after each round of work.
    bool RunUntil(std::function<bool()> done, std::chrono::milliseconds timeout);

private:
    MainQueue& m_queue;
    std::atomic<bool> m_stopRequested{false};
};

}  // namespace vyra
