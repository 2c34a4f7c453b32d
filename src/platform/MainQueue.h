// The main thread's queue of tasks and timers. Any thread may Post; the main
// thread runs the work, either from RunLoop or from the Qt event loop, which
// binds through the wake handler (it posts itself an event that calls
// RunPending, then arms a timer for NextTimerDeadline).
// Post, timer scheduling and cancelling are safe from any thread; RunPending
// runs on the thread that calls it (the main thread).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/Clock.h"

namespace vyra {

class MainQueue {
public:
    using TimerId = uint64_t;

    // The application's queue, on Clock::System(); lives until exit.
    static MainQueue& Shared();

    explicit MainQueue(const Clock& clock);
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    const Clock& GetClock() const { return m_clock; }

    // Queues the task (FIFO); never runs it inline and never waits beyond a
    // short internal lock.
    void Post(std::function<void()> task);

    // Runs the tasks queued before the call began (tasks they post wait for
    // the next call), then every timer due by the clock. Returns how many ran.
    size_t RunPending();

    // Blocks until a task is posted, a timer is due or max has passed (real
    // time); true when there is work to run.
    bool WaitForWork(std::chrono::milliseconds max);

    // Called on the posting thread after each Post and each timer scheduling.
    // It must not run the queue inline.
    void SetWakeHandler(std::function<void()> handler);

    void BindToCurrentThread();
    bool IsMainThread() const;

    // Runs fire from RunPending once the monotonic clock reaches deadline,
    // unless cancelled first. Timers due together run in deadline order.
    TimerId ScheduleTimer(Clock::MonoTime deadline, std::function<void()> fire);
    // Unknown or already-run timers are ignored.
    void CancelTimer(TimerId id);
    std::optional<Clock::MonoTime> NextTimerDeadline() const;

private:
    using WakeHandler = std::function<void()>;

    bool HasWorkLocked() const;
    void Wake();
    // Removes and returns the earliest timer due at now with an id below
    // limit; an empty function when there is none.
    std::function<void()> TakeDueTimer(Clock::MonoTime now, TimerId limit);

    const Clock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_workArrived;
    std::deque<std::function<void()>> m_tasks;
    // Ordered by (deadline, id); m_timerDeadlines finds an entry by id.
    std::map<std::pair<Clock::MonoTime, TimerId>, std::function<void()>> m_timers;
    std::unordered_map<TimerId, Clock::MonoTime> m_timerDeadlines;
    TimerId m_nextTimerId = 1;
    std::shared_ptr<const WakeHandler> m_wakeHandler;
    std::atomic<std::thread::id> m_mainThread;
};

}  // namespace vyra
