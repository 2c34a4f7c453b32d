#include "platform/WakeupEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vyra {

WakeupEvent::WakeupEvent() : m_descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeupEvent::~WakeupEvent() {
    if (m_descriptor != -1)
        ::close(m_descriptor);
}

void WakeupEvent::Signal() {
    if (m_descriptor == -1)
        return;
    const uint64_t one = 1;
    // A full counter already wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(m_descriptor, &one, sizeof one);
}

void WakeupEvent::Drain() {
    if (m_descriptor == -1)
        return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_descriptor, &count, sizeof count);
}

}  // namespace vyra
