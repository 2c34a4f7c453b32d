/*
 * Checks TimeDiffMs(a, b) as a minus b in whole milliseconds, over a table of timeval pairs that
 * are printed when a row fails.
 */
#include "core/TimeHelpers.h"

#include <gtest/gtest.h>

namespace vyra {
namespace {

timeval At(long seconds, long micros) {
    timeval t{};
    t.tv_sec = seconds;
    t.tv_usec = micros;
    return t;
}

TEST(TimeHelpersTest, TimeDiffMsTruncatesTowardZero) {
    // Negative differences tell truncation from rounding down: 5 s minus 5.0015 s is -1.5 ms,
    // which must give -1 and not -2.
    const struct {
        timeval a;
        timeval b;
        int64_t expected;
    } cases[] = {
        {At(10, 0), At(9, 999500), 0},
        {At(9, 999500), At(10, 0), 0},
        {At(12, 250000), At(10, 750000), 1500},
        {At(10, 750000), At(12, 250000), -1500},
        {At(5, 0), At(5, 1500), -1},
        {At(5, 1500), At(5, 0), 1},
        {At(7, 123456), At(7, 123456), 0},
        {At(100, 999), At(100, 0), 0},
        {At(0, 0), At(1, 1), -1000},
        {At(4000000000L, 0), At(0, 0), 4000000000000LL},  // seconds beyond 32 bits of ms
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeDiffMs(c.a, c.b), c.expected)
            << c.a.tv_sec << "." << c.a.tv_usec << " - " << c.b.tv_sec << "." << c.b.tv_usec;
    }
}

}  // namespace
}  // namespace vyra
