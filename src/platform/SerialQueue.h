// One worker thread running tasks in FIFO order. Async and Sync are safe from
// any thread; Sync from the queue's own thread runs the task inline instead of
// waiting for itself. Destruction runs the tasks already queued, then joins
// (not from the queue's own tasks).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vyra {

class SerialQueue {
public:
    // The thread is named after name (its first 15 characters).
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void Async(std::function<void()> task);
    // Returns once task has run.
    void Sync(std::function<void()> task);
    // True on the queue's worker thread.
    bool IsCurrent() const;

private:
    void Work();

    const std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_workArrived;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;  // last: started once the members above exist
};

}  // namespace vyra
