// Time differences: milliseconds of two gettimeofday times, whole seconds and
// milliseconds of two monotonic times. Pure; safe from any thread.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "platform/Clock.h"

namespace vyra {

// a - b in whole milliseconds, truncated toward zero: half a millisecond
// either way is 0, and -1500 us is -1 ms.
int64_t TimeDiffMs(timeval a, timeval b);

// now - mark in whole seconds of the monotonic clock, each truncated first
// (as whole-second timestamps compare): a mark at x.900 s is 6 s old at
// (x + 6).000 s.
int64_t WholeSecondsBetween(Clock::MonoTime now, Clock::MonoTime mark);

// later - earlier in whole milliseconds of the monotonic clock, truncated
// toward zero.
int64_t MillisecondsBetween(Clock::MonoTime later, Clock::MonoTime earlier);

}  // namespace vyra
