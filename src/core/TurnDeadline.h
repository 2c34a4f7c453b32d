// When a network thread next has something to do by the clock. Every time
// rule checked during a turn asks here whether it is due; one that is not
// notes the moment it becomes due, and the thread's next wait lasts at most
// until the earliest note. The notes are per thread (thread_local), so the
// rules of other threads never shorten a network thread's wait.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Clock.h"

namespace vyra::TurnDeadline {

// A rule becomes due at due.
void Note(Clock::MonoTime due);
// The earliest note since the last Take, and no note from then on.
std::optional<Clock::MonoTime> Take();

// now >= due; otherwise due is noted. A rule that is due acts and sets its
// next mark, which only the next turn's look can note: so now is noted, and
// the next turn comes at once.
bool Reached(Clock::MonoTime now, Clock::MonoTime due);
// MillisecondsBetween(now, mark) >= ms; otherwise its first moment is noted.
// No mark yet counts as reached.
bool MillisecondsReached(Clock::MonoTime now, Clock::MonoTime mark, int64_t ms);
bool MillisecondsReached(Clock::MonoTime now, const std::optional<Clock::MonoTime>& mark,
                         int64_t ms);
// WholeSecondsBetween(now, mark) >= seconds; otherwise its first moment is
// noted.
bool WholeSecondsReached(Clock::MonoTime now, Clock::MonoTime mark, int64_t seconds);

}  // namespace vyra::TurnDeadline
