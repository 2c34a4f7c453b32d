/*
 * Takes an operation once through Main, its completion and the finished state, in that order. The
 * flags are atomics, while m_finished and the completion sit under the mutex that waiters use.
 */
#include "platform/Operation.h"

#include <utility>

namespace vyra {

Operation::Operation() = default;

Operation::~Operation() = default;

void Operation::Cancel() {
    m_cancelled.store(true);
}

bool Operation::IsCancelled() const {
    return m_cancelled.load();
}

bool Operation::IsExecuting() const {
    return m_executing.load();
}

bool Operation::IsFinished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

void Operation::WaitUntilFinished() {
    std::unique_lock lock(m_mutex);
    m_finishedChanged.wait(lock, [this] { return m_finished; });
}

void Operation::SetCompletion(std::function<void()> completion) {
    std::lock_guard lock(m_mutex);
    m_completion = std::move(completion);
}

void Operation::Run() {
    // The exchange lets one caller through even when two arrive together.
    if (m_started.exchange(true))
        return;
    if (!IsCancelled()) {
        m_executing.store(true);
        Main();
        m_executing.store(false);
    }
    std::function<void()> completion;
    {
        std::lock_guard lock(m_mutex);
        // Moved out under the lock but called outside it, so the completion may itself call
        // IsFinished or SetCompletion.
        completion = std::move(m_completion);
        m_completion = nullptr;
    }
    if (completion)
        completion();
    completion = nullptr;  // its captures are released before waiters wake
    {
        std::lock_guard lock(m_mutex);
        // Changed under the lock, or a waiter between its test and its sleep could miss the
        // notify.
        m_finished = true;
    }
    m_finishedChanged.notify_all();
}

}  // namespace vyra
