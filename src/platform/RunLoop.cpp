#include "platform/RunLoop.h"

#include <algorithm>

namespace vyra {
namespace {

// With a manual clock the queue cannot tell when a timer becomes due, so the
// loop looks again at least this often.
constexpr std::chrono::milliseconds kMaxWait{100};
// done() may depend on state no task announces; it is polled this often.
constexpr std::chrono::milliseconds kPollInterval{2};

}  // namespace

RunLoop::RunLoop(MainQueue& queue) : m_queue(queue) {}

void RunLoop::Run() {
    m_queue.BindToCurrentThread();
    while (!m_stopRequested.exchange(false)) {
        m_queue.RunPending();
        if (m_stopRequested.exchange(false))
            break;
        m_queue.WaitForWork(kMaxWait);
    }
}

void RunLoop::Stop() {
    m_stopRequested.store(true);
    m_queue.Post([] {});  // wakes a loop blocked in WaitForWork
}

bool RunLoop::RunUntil(std::function<bool()> done, std::chrono::milliseconds timeout) {
    m_queue.BindToCurrentThread();
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        m_queue.RunPending();
        if (done && done())
            return true;
        if (m_stopRequested.exchange(false))
            return false;
        const auto left = giveUp - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        m_queue.WaitForWork(
            std::min(kPollInterval, std::chrono::ceil<std::chrono::milliseconds>(left)));
    }
}

}  // namespace vyra
