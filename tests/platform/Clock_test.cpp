/*
 * Pins down the two time lines of a Clock: wall time, which may jump, and monotonic time, which
 * may not go back. ManualClock is driven by hand and checked exactly, also from several threads;
 * SystemClock is only compared with real time.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/ManualClock.h"
#include "platform/SystemClock.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, AdvanceMovesBothClocksAndSetNowOnlyTheWallClock) {
    ManualClock clock;
    const auto wall = clock.Now();
    const auto mono = clock.Monotonic();
    EXPECT_EQ(wall, ManualClock::kDefaultStart);

    clock.Advance(1500ms);
    EXPECT_EQ(clock.Now() - wall, 1500ms);
    EXPECT_EQ(clock.Monotonic() - mono, 1500ms);

    // A user setting the time back a day must not disturb intervals.
    clock.SetNow(wall - 24h);
    EXPECT_EQ(clock.Now(), wall - 24h);
    EXPECT_EQ(clock.Monotonic() - mono, 1500ms);

    // A negative step moves the wall clock back but leaves the monotonic one at 1500 ms.
    clock.Advance(-5s);
    EXPECT_EQ(clock.Now(), wall - 24h - 5s);
    EXPECT_EQ(clock.Monotonic() - mono, 1500ms);
}

TEST(ManualClockTest, ConcurrentAdvancesAllCount) {
    ManualClock clock;
    const auto start = clock.Monotonic();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                clock.Advance(1ms);
                (void)clock.Now();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads times 1000 steps of 1 ms; a lost update would leave less.
    EXPECT_EQ(clock.Monotonic() - start, 4000ms);
}

TEST(SystemClockTest, SystemIsOneSharedRealClock) {
    Clock& clock = Clock::System();
    EXPECT_EQ(&clock, &Clock::System());
    EXPECT_NE(dynamic_cast<SystemClock*>(&clock), nullptr);
    const auto before = clock.Monotonic();
    // Two quick readings may be equal, so LE and not LT.
    EXPECT_LE(before, clock.Monotonic());
    EXPECT_LT(std::chrono::abs(clock.Now() - std::chrono::system_clock::now()), 1min);
}

}  // namespace
}  // namespace vyra
