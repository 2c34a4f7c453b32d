// Millisecond difference of two gettimeofday times. Pure; safe from any thread.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace vyra {

// a - b in whole milliseconds, truncated toward zero: half a millisecond
// either way is 0, and -1500 us is -1 ms.
int64_t TimeDiffMs(timeval a, timeval b);

}  // namespace vyra
