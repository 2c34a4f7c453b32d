/*
 * Keeps one earliest due time per thread, which the rule checks feed through Note and a wait
 * collects and empties through Take.
 */
#include "core/TurnDeadline.h"

#include <chrono>

namespace vyra::TurnDeadline {
namespace {

thread_local std::optional<Clock::MonoTime> t_earliest;

}  // namespace

void Note(Clock::MonoTime due) {
    // Only the minimum is kept, so notes of 40, 25 and 30 ms leave 25 whatever their order.
    if (!t_earliest || due < *t_earliest)
        t_earliest = due;
}

std::optional<Clock::MonoTime> Take() {
    std::optional<Clock::MonoTime> earliest = t_earliest;
    t_earliest.reset();
    return earliest;
}

bool Reached(Clock::MonoTime now, Clock::MonoTime due) {
    const bool reached = now >= due;
    Note(reached ? now : due);
    return reached;
}

bool MillisecondsReached(Clock::MonoTime now, Clock::MonoTime mark, int64_t ms) {
    return Reached(now, mark + std::chrono::milliseconds(ms));
}

bool MillisecondsReached(Clock::MonoTime now, const std::optional<Clock::MonoTime>& mark,
                         int64_t ms) {
    // An unset mark goes through Reached with now as its own due time, so it also leaves a note of
    // now.
    return mark ? MillisecondsReached(now, *mark, ms) : Reached(now, now);
}

bool WholeSecondsReached(Clock::MonoTime now, Clock::MonoTime mark, int64_t seconds) {
    // Whole-second stamps: the rule holds from the start of the second
    // `seconds` after the mark's.
    return Reached(now,
                   std::chrono::floor<std::chrono::seconds>(mark) + std::chrono::seconds(seconds));
}

}  // namespace vyra::TurnDeadline
