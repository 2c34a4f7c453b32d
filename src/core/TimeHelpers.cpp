/*
 * Computes time differences that vary in where they round.
 */
#include "core/TimeHelpers.h"

#include <chrono>

namespace vyra {

int64_t TimeDiffMs(timeval a, timeval b) {
    const int64_t seconds = static_cast<int64_t>(a.tv_sec) - static_cast<int64_t>(b.tv_sec);
    const int64_t micros = static_cast<int64_t>(a.tv_usec) - static_cast<int64_t>(b.tv_usec);
    // Joined before dividing, so a borrow works out: 2.000100 s - 1.999900 s is 1000000 - 999800 =
    // 200 us, giving 0.
    return (seconds * 1000000 + micros) / 1000;
}

int64_t WholeSecondsBetween(Clock::MonoTime now, Clock::MonoTime mark) {
    using std::chrono::floor;
    using std::chrono::seconds;
    // From 5.9 s to 6.1 s counts as 1, though only 200 ms passed.
    return floor<seconds>(now.time_since_epoch()).count() -
           floor<seconds>(mark.time_since_epoch()).count();
}

int64_t MillisecondsBetween(Clock::MonoTime later, Clock::MonoTime earlier) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count();
}

}  // namespace vyra
