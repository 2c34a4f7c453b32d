#include "platform/Clock.h"

#include "platform/SystemClock.h"

namespace vyra {

Clock& Clock::System() {
    // Never destroyed: threads still running at exit may ask for the time.
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

}  // namespace vyra
