/*
 * Checks that a time rule which is not yet due notes the moment it will be, and that Take() hands
 * out the earliest note and clears it. The notes are shared between calls, so tests empty them
 * with Take() before they start.
 */
#include "core/TurnDeadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/TimeHelpers.h"

namespace vyra {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The moment noted for a rule not yet due is the first at which the rule's
// own comparison holds: one nanosecond earlier it does not.
TEST(TurnDeadlineTest, TheNotedMomentIsTheFirstAtWhichTheRuleHolds) {
    const Clock::MonoTime mark = Clock::MonoTime{seconds(1000) + milliseconds(900)};
    struct Case {
        const char* name;
        std::function<bool(Clock::MonoTime)> check;
        std::function<bool(Clock::MonoTime)> rule;
    };
    // Each check is paired with the plain comparison it stands for. In whole milliseconds,
    // reaching 1001 is the same as exceeding 1000.
    const Case cases[] = {
        {"milliseconds",
         [&](Clock::MonoTime now) { return TurnDeadline::MillisecondsReached(now, mark, 1001); },
         [&](Clock::MonoTime now) { return MillisecondsBetween(now, mark) > 1000; }},
        {"whole seconds",
         [&](Clock::MonoTime now) { return TurnDeadline::WholeSecondsReached(now, mark, 6); },
         [&](Clock::MonoTime now) { return WholeSecondsBetween(now, mark) >= 6; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnDeadline::Take();
        ASSERT_FALSE(c.check(mark));
        const std::optional<Clock::MonoTime> due = TurnDeadline::Take();
        ASSERT_TRUE(due.has_value());
        EXPECT_FALSE(c.rule(*due - nanoseconds(1)));
        EXPECT_TRUE(c.rule(*due));
        EXPECT_FALSE(c.check(*due - nanoseconds(1)));
        // The check just above noted a moment again. Clearing it makes the last expectation depend
        // on the note of the due check alone.
        TurnDeadline::Take();
        // A rule that is due asks for the next turn at once.
        EXPECT_TRUE(c.check(*due));
        EXPECT_EQ(*due, TurnDeadline::Take());
    }
}

TEST(TurnDeadlineTest, TakeGivesTheEarliestNoteOnceAndNoMarkIsDue) {
    const Clock::MonoTime now = Clock::MonoTime{seconds(50)};
    TurnDeadline::Take();
    EXPECT_FALSE(TurnDeadline::Take().has_value());
    TurnDeadline::Note(now + seconds(3));
    TurnDeadline::Note(now + seconds(1));
    TurnDeadline::Note(now + seconds(2));
    // The notes are for 53, 51 and 52 seconds. Taking 51 drops the later two as well.
    EXPECT_EQ(now + seconds(1), TurnDeadline::Take());
    EXPECT_FALSE(TurnDeadline::Take().has_value());
    // Without a mark there is nothing to wait for: the rule holds and notes the current time.
    EXPECT_TRUE(TurnDeadline::MillisecondsReached(now, std::optional<Clock::MonoTime>(), 1000));
    EXPECT_EQ(now, TurnDeadline::Take());
}

}  // namespace
}  // namespace vyra
