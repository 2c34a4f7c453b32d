/*
 * Tests the loop that drives a MainQueue, both run until stopped and run until a condition holds.
 * Timers follow the manual clock, while the limit given to RunUntil is real time. Work from other
 * threads is run on the looping thread, so plain locals are enough there.
 */
#include "platform/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ManualClock.h"
#include "platform/Timer.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

class RunLoopTest : public ::testing::Test {
protected:
    ManualClock m_clock;
    MainQueue m_queue{m_clock};
    // Last, since it works on m_queue, which in turn works on m_clock.
    RunLoop m_loop{m_queue};
};

TEST_F(RunLoopTest, RunEndsWhenATaskStopsIt) {
    int ran = 0;
    m_queue.Post([&] { ++ran; });
    m_queue.Post([&] { m_loop.Stop(); });
    m_loop.Run();
    EXPECT_EQ(ran, 1);
    // Nothing here bound the queue, so Run must have bound it to the calling thread.
    EXPECT_TRUE(m_queue.IsMainThread());
}

TEST_F(RunLoopTest, RunEndsWhenAnotherThreadStopsIt) {
    std::atomic<int> ran{0};
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) m_queue.Post([&] { ++ran; });
        m_loop.Stop();
    });
    m_loop.Run();
    other.join();
    // Stop ends the loop promptly; work it did not reach stays queued.
    m_queue.RunPending();
    EXPECT_EQ(ran.load(), 100);
}

TEST_F(RunLoopTest, RunUntilWaitsForWorkFromOtherThreadsAndTimesOut) {
    bool done = false;
    std::thread worker([&] { m_queue.Post([&] { done = true; }); });
    // The limit only bounds a failure; the worker's post should end the wait much sooner.
    EXPECT_TRUE(m_loop.RunUntil([&] { return done; }, 60s));
    worker.join();

    EXPECT_FALSE(m_loop.RunUntil([] { return false; }, 10ms));
}

TEST_F(RunLoopTest, RunUntilRunsTimersDueByTheClock) {
    int fired = 0;
    // The timer has to be held, because destroying it would cancel it.
    auto timer = Timer::Schedule(m_queue, 30s, false, [&] { ++fired; });
    m_clock.Advance(30s);
    EXPECT_TRUE(m_loop.RunUntil([&] { return fired == 1; }, 60s));
}

}  // namespace
}  // namespace vyra
