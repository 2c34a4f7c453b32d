/*
 * Checks that a waker makes work on a main queue visible as a readable descriptor, so that a loop
 * sleeping in poll notices it. Serve runs what is due and returns how many tasks ran, after which
 * the descriptor is quiet again. Time comes from a manual clock, so timers fall due only when a
 * test advances it.
 */
#include "app/MainQueueWaker.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "platform/MainQueue.h"
#include "platform/ManualClock.h"

namespace vyra {
namespace {

using std::chrono::milliseconds;

bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(MainQueueWakerTest, PostFromAnotherThreadWakesTheDescriptorAndServeRunsIt) {
    ManualClock clock;
    MainQueue queue(clock);
    MainQueueWaker waker(queue);
    ASSERT_GE(waker.Descriptor(), 0);
    // Clears any wake-up left from construction, so the readable state below can come only from
    // the post.
    waker.Serve();
    EXPECT_FALSE(Readable(waker.Descriptor()));

    int ran = 0;
    std::thread poster([&] { queue.Post([&ran] { ++ran; }); });
    poster.join();
    EXPECT_TRUE(Readable(waker.Descriptor()));
    EXPECT_EQ(1u, waker.Serve());
    EXPECT_EQ(1, ran);
    EXPECT_FALSE(Readable(waker.Descriptor()));
}

TEST(MainQueueWakerTest, TimersTellHowLongTheLoopMaySleep) {
    ManualClock clock;
    MainQueue queue(clock);
    MainQueueWaker waker(queue);
    EXPECT_EQ(std::nullopt, waker.TimeUntilNextTimer());

    bool fired = false;
    queue.ScheduleTimer(clock.Monotonic() + std::chrono::microseconds{2500},
                        [&fired] { fired = true; });
    EXPECT_TRUE(Readable(waker.Descriptor()));
    // 2.5 ms is rounded up to 3: a sleep of 2 ms would end before the timer is due.
    EXPECT_EQ(milliseconds{3}, waker.TimeUntilNextTimer());
    clock.Advance(milliseconds{5});
    // The deadline is 2.5 ms past, yet the answer stops at zero; poll takes a negative timeout as
    // no limit.
    EXPECT_EQ(milliseconds{0}, waker.TimeUntilNextTimer());
    waker.Serve();
    EXPECT_TRUE(fired);
    EXPECT_EQ(std::nullopt, waker.TimeUntilNextTimer());
}

TEST(MainQueueWakerTest, GoneWakerLeavesThePlainQueueWorking) {
    ManualClock clock;
    MainQueue queue(clock);
    { MainQueueWaker waker(queue); }
    int ran = 0;
    queue.Post([&ran] { ++ran; });
    EXPECT_EQ(1u, queue.RunPending());
    EXPECT_EQ(1, ran);
}

}  // namespace
}  // namespace vyra
