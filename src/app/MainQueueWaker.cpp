#include "app/MainQueueWaker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "platform/MainQueue.h"

namespace vyra {

MainQueueWaker::MainQueueWaker() : MainQueueWaker(MainQueue::Shared()) {}

namespace {

// Closed once neither the waker nor a wake-up still running on another
// thread holds it, so a late wake-up never writes to a reused descriptor.
struct EventDescriptor {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~EventDescriptor() {
        if (fd >= 0)
            close(fd);
    }
    void Signal() const {
        const uint64_t one = 1;
        // A full counter already means "awake"; nothing else can fail here.
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }
};

}  // namespace

MainQueueWaker::MainQueueWaker(MainQueue& queue) : m_queue(queue) {
    m_queue.BindToCurrentThread();
    auto descriptor = std::make_shared<const EventDescriptor>();
    if (descriptor->fd < 0)
        return;
    m_fd = descriptor->fd;
    m_queue.SetWakeHandler([descriptor] { descriptor->Signal(); });
    // Work posted before the loop watched the descriptor.
    descriptor->Signal();
}

MainQueueWaker::~MainQueueWaker() {
    m_queue.SetWakeHandler({});
}

size_t MainQueueWaker::Serve() {
    uint64_t count = 0;
    if (m_fd >= 0) {
        [[maybe_unused]] const ssize_t got = read(m_fd, &count, sizeof count);
    }
    return m_queue.RunPending();
}

std::optional<std::chrono::milliseconds> MainQueueWaker::TimeUntilNextTimer() const {
    const std::optional<Clock::MonoTime> deadline = m_queue.NextTimerDeadline();
    if (!deadline)
        return std::nullopt;
    const auto left = *deadline - m_queue.GetClock().Monotonic();
    if (left <= left.zero())
        return std::chrono::milliseconds{0};
    // Rounded up, so the timer is due when the loop comes back.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace vyra
