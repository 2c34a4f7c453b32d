// A clock that moves only when told, for tests of time rules.
// Safe from any thread: one thread may advance it while others read it.
#pragma once

#include <mutex>

#include "platform/Clock.h"

namespace vyra {

class ManualClock final : public Clock {
public:
    // 2024-01-01 00:00:00 UTC; the monotonic clock starts well away from its
    // epoch so a zero time point never looks like a real deadline.
    static constexpr WallTime kDefaultStart = WallTime{std::chrono::seconds{1704067200}};

    explicit ManualClock(WallTime start = kDefaultStart);

    WallTime Now() const override;
    MonoTime Monotonic() const override;

    // Moves both clocks forward (a negative step moves only the wall clock
    // back; the monotonic clock never goes back).
    void Advance(std::chrono::nanoseconds step);
    // Sets the wall clock only, like a user changing the system time.
    void SetNow(WallTime now);

private:
    mutable std::mutex m_mutex;
    WallTime m_wall;
    MonoTime m_mono;
};

}  // namespace vyra
