/*
 * One thread pops tasks from m_tasks and runs them with the mutex released. Async appends and
 * signals; Sync queues a wrapper through Async and blocks until it has run. The destructor sets
 * m_stopping, but Work returns only once the list is empty too.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

#include <utility>

namespace vyra {
namespace {

thread_local const SerialQueue* t_currentQueue = nullptr;

}  // namespace

SerialQueue::SerialQueue(std::string name)
    : m_name(std::move(name)), m_thread([this] { Work(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_workArrived.notify_all();
    m_thread.join();
}

void SerialQueue::Async(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_workArrived.notify_one();
}

void SerialQueue::Sync(std::function<void()> task) {
    // A nested Sync runs at once, ahead of tasks already queued.
    if (IsCurrent()) {
        if (task)
            task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    Async([&] {
        if (task)
            task();
        std::lock_guard lock(doneMutex);
        done = true;
        // Signalled with doneMutex held, so the waiting caller cannot return and destroy these
        // locals before notify_all is done.
        doneChanged.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
}

bool SerialQueue::IsCurrent() const {
    return t_currentQueue == this;
}

void SerialQueue::Work() {
    t_currentQueue = this;
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_workArrived.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty())
            return;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        if (task)
            task();
        // Destroyed before the lock is retaken, because destructors of its captures may call
        // Async, which needs m_mutex.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace vyra
