/*
 * Collects descriptors into one array for poll; a slot is simply the index in that array, so it
 * holds until the next Clear.
 */
#include "net/PollSet.h"

#include <cerrno>

namespace vyra {

PollSet::Slot PollSet::Add(int descriptor, short events) {
    pollfd entry{};
    entry.fd = descriptor;
    entry.events = events;
    m_fds.push_back(entry);
    return m_fds.size() - 1;
}

int PollSet::Wait(std::chrono::milliseconds timeout) {
    for (pollfd& entry : m_fds) entry.revents = 0;
    const int result = ::poll(m_fds.data(), m_fds.size(), static_cast<int>(timeout.count()));
    // A signal is no failure.
    if (result < 0 && errno == EINTR)
        return 0;
    return result;
}

}  // namespace vyra
