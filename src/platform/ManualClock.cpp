/*
 * Keeps a wall time and a monotonic time under one mutex, and changes them only through Advance
 * and SetNow.
 */
#include "platform/ManualClock.h"

namespace vyra {

ManualClock::ManualClock(WallTime start) : m_wall(start), m_mono(MonoTime{std::chrono::hours{1}}) {}

Clock::WallTime ManualClock::Now() const {
    std::lock_guard lock(m_mutex);
    return m_wall;
}

Clock::MonoTime ManualClock::Monotonic() const {
    std::lock_guard lock(m_mutex);
    return m_mono;
}

void ManualClock::Advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(m_mutex);
    m_wall += std::chrono::duration_cast<WallTime::duration>(step);
    // A zero or negative step stops here: Advance of -5 s takes 5 s off m_wall and leaves m_mono
    // alone.
    if (step > std::chrono::nanoseconds::zero())
        m_mono += std::chrono::duration_cast<MonoTime::duration>(step);
}

void ManualClock::SetNow(WallTime now) {
    std::lock_guard lock(m_mutex);
    m_wall = now;
}

}  // namespace vyra
