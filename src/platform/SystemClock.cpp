/*
 * Reads the standard library's clocks directly and keeps no state.
 */
#include "platform/SystemClock.h"

namespace vyra {

Clock::WallTime SystemClock::Now() const {
    return std::chrono::system_clock::now();
}

Clock::MonoTime SystemClock::Monotonic() const {
    return std::chrono::steady_clock::now();
}

}  // namespace vyra
