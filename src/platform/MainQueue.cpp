#include "platform/MainQueue.h"

namespace vyra {

MainQueue& MainQueue::Shared() {
    // Never destroyed: other threads may still post while the process exits.
    static MainQueue* const queue = new MainQueue(Clock::System());
    return *queue;
}

MainQueue::MainQueue(const Clock& clock)
    : m_clock(clock), m_mainThread(std::this_thread::get_id()) {}

MainQueue::~MainQueue() = default;

void MainQueue::Post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_workArrived.notify_all();
    Wake();
}

size_t MainQueue::RunPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_tasks);
    }
    size_t ran = 0;
    for (auto& task : batch) {
        if (task)
            task();
        // Released here, not with the batch, so captures die in order.
        task = nullptr;
        ++ran;
    }

    // Timers scheduled by the timers run here (a repeating timer re-arming,
    // a zero delay) wait for the next call, so one call always ends.
    TimerId limit;
    {
        std::lock_guard lock(m_mutex);
        limit = m_nextTimerId;
    }
    const auto now = m_clock.Monotonic();
    while (auto fire = TakeDueTimer(now, limit)) {
        fire();
        ++ran;
    }
    return ran;
}

std::function<void()> MainQueue::TakeDueTimer(Clock::MonoTime now, TimerId limit) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_timers.begin(); it != m_timers.end() && it->first.first <= now; ++it) {
        if (it->first.second >= limit)
            continue;
        auto fire = std::move(it->second);
        m_timerDeadlines.erase(it->first.second);
        m_timers.erase(it);
        return fire;
    }
    return {};
}

bool MainQueue::HasWorkLocked() const {
    return !m_tasks.empty() ||
           (!m_timers.empty() && m_timers.begin()->first.first <= m_clock.Monotonic());
}

bool MainQueue::WaitForWork(std::chrono::milliseconds max) {
    const auto giveUp = std::chrono::steady_clock::now() + max;
    std::unique_lock lock(m_mutex);
    while (!HasWorkLocked()) {
        const auto realNow = std::chrono::steady_clock::now();
        if (realNow >= giveUp)
            return false;
        auto until = giveUp;
        if (!m_timers.empty()) {
            // Sleep until the next deadline as the queue's clock sees it; for a
            // manual clock this is only a bound, and the loop looks again.
            const auto left = m_timers.begin()->first.first - m_clock.Monotonic();
            if (left < until - realNow)
                until =
                    realNow + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
        }
        m_workArrived.wait_until(lock, until);
    }
    return true;
}

void MainQueue::SetWakeHandler(std::function<void()> handler) {
    std::shared_ptr<const WakeHandler> replacement;
    if (handler)
        replacement = std::make_shared<const WakeHandler>(std::move(handler));
    std::lock_guard lock(m_mutex);
    m_wakeHandler.swap(replacement);
}

void MainQueue::Wake() {
    std::shared_ptr<const WakeHandler> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_wakeHandler;
    }
    if (handler)
        (*handler)();
}

void MainQueue::BindToCurrentThread() {
    m_mainThread.store(std::this_thread::get_id());
}

bool MainQueue::IsMainThread() const {
    return m_mainThread.load() == std::this_thread::get_id();
}

MainQueue::TimerId MainQueue::ScheduleTimer(Clock::MonoTime deadline, std::function<void()> fire) {
    TimerId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextTimerId++;
        m_timers.emplace(std::make_pair(deadline, id), std::move(fire));
        m_timerDeadlines.emplace(id, deadline);
    }
    m_workArrived.notify_all();
    Wake();
    return id;
}

void MainQueue::CancelTimer(TimerId id) {
    std::function<void()> fire;  // destroyed after the lock: its captures may post
    std::lock_guard lock(m_mutex);
    const auto found = m_timerDeadlines.find(id);
    if (found == m_timerDeadlines.end())
        return;
    const auto entry = m_timers.find(std::make_pair(found->second, id));
    if (entry != m_timers.end()) {
        fire = std::move(entry->second);
        m_timers.erase(entry);
    }
    m_timerDeadlines.erase(found);
}

std::optional<Clock::MonoTime> MainQueue::NextTimerDeadline() const {
    std::lock_guard lock(m_mutex);
    if (m_timers.empty())
        return std::nullopt;
    return m_timers.begin()->first.first;
}

}  // namespace vyra
