// The real clocks of the system (system_clock and steady_clock).
// Safe from any thread.
#pragma once

#include "platform/Clock.h"

namespace vyra {

class SystemClock final : public Clock {
public:
    WallTime Now() const override;
    MonoTime Monotonic() const override;
};

}  // namespace vyra
