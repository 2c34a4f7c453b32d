// The source of time: wall time for names, texts and the weekly schedule,
// monotonic time for every interval and time-out. Code takes a Clock& so
// tests can inject a ManualClock instead of sleeping.
// Implementations are safe from any thread.
#pragma once

#include <chrono>

namespace vyra {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using MonoTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual WallTime Now() const = 0;
    virtual MonoTime Monotonic() const = 0;

    // The process-wide system clock; lives until exit.
    static Clock& System();
};

}  // namespace vyra
