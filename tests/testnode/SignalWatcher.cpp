/*
 * Waits in poll on two descriptors, a signalfd for SIGINT and SIGTERM and an eventfd for shutdown,
 * and calls the callback for each signal read. The same signal set serves the blocking mask and
 * the signalfd, so the two cannot drift apart. The destructor writes to the eventfd to end the
 * loop.
 */
#include "testnode/SignalWatcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace vyra::test {

namespace {

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool SignalWatcher::BlockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal)) {
    const sigset_t set = TerminationSignals();
    m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    // Without both descriptors no thread starts, which is what makes IsValid return false.
    if (m_signalFd >= 0 && m_wakeFd >= 0)
        m_thread = std::thread([this] { Run(); });
}

SignalWatcher::~SignalWatcher() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // An eventfd write of 1 cannot block or fail short while the counter
        // is far from its maximum, as it is here.
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
        // The join comes before the closes, since Run still polls both descriptors until it
        // returns.
        m_thread.join();
    }
    if (m_signalFd >= 0)
        ::close(m_signalFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void SignalWatcher::Run() {
    for (;;) {
        pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Shutdown is checked first, so a signal that is pending at the same moment is not
        // delivered.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            return;  // the signalfd failed: nothing more will arrive
        signalfd_siginfo info{};
        const ssize_t got = ::read(m_signalFd, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info) && m_onSignal)
            m_onSignal(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace vyra::test
