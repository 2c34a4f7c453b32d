/*
 * Tests one-shot and repeating timers that run on a MainQueue, with a manual clock so that each
 * due time is reached exactly. A timer does nothing until the queue is run after the clock has
 * moved, and then its callback runs on the thread that runs the queue. The returned pointer owns
 * the timer, so invalidating or destroying it takes its entry off the queue.
 */
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ManualClock.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

class TimerTest : public ::testing::Test {
protected:
    ManualClock m_clock;
    MainQueue m_queue{m_clock};
};

TEST_F(TimerTest, OneShotFiresAtItsIntervalNotBeforeAndOnce) {
    int fired = 0;
    auto timer = Timer::Schedule(m_queue, 10s, false, [&] { ++fired; });
    // One millisecond short of the interval; the next Advance lands on it exactly.
    m_clock.Advance(9999ms);
    m_queue.RunPending();
    EXPECT_EQ(fired, 0);
    m_clock.Advance(1ms);
    m_queue.RunPending();
    EXPECT_EQ(fired, 1);
    // A one-shot timer turns invalid by itself once it has fired.
    EXPECT_FALSE(timer->IsValid());
    m_clock.Advance(60s);
    m_queue.RunPending();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, RepeatingKeepsItsGridAndSkipsMissedTicks) {
    const auto start = m_clock.Monotonic();
    std::vector<std::chrono::milliseconds> firedAt;
    auto timer = Timer::Schedule(m_queue, 1s, true, [&] {
        firedAt.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.Monotonic() - start));
    });
    for (int i = 0; i < 3; ++i) {
        m_clock.Advance(1s);
        m_queue.RunPending();
    }
    // Late by 300 ms: the next tick stays on the grid (5 s), not 300 ms later.
    m_clock.Advance(1300ms);
    // The clock reads 4.3 s, so the tick of 4 s fires late. The 700 ms that follow reach 5 s.
    m_queue.RunPending();
    m_clock.Advance(700ms);
    m_queue.RunPending();
    // A 10 s stall fires once, not ten times, and the grid still holds.
    m_clock.Advance(9500ms);
    // At 14.5 s the ticks from 6 s to 14 s have all passed and share one firing. The next is 15 s,
    // so nothing fires at 14.9 s.
    m_queue.RunPending();
    m_clock.Advance(400ms);
    m_queue.RunPending();
    m_clock.Advance(100ms);
    m_queue.RunPending();
    EXPECT_EQ(firedAt,
              (std::vector<std::chrono::milliseconds>{1s, 2s, 3s, 4300ms, 5s, 14500ms, 15s}));
    EXPECT_EQ(m_queue.NextTimerDeadline(), start + 16s);
}

TEST_F(TimerTest, InvalidateOrDestroyStopsIt) {
    int fired = 0;
    auto invalidated = Timer::Schedule(m_queue, 1s, true, [&] { ++fired; });
    auto destroyed = Timer::Schedule(m_queue, 1s, false, [&] { ++fired; });
    invalidated->Invalidate();
    EXPECT_FALSE(invalidated->IsValid());
    destroyed.reset();
    // Both ways of stopping must also take the entry off the queue, or a loop would still wake for
    // it.
    EXPECT_EQ(m_queue.NextTimerDeadline(), std::nullopt);
    m_clock.Advance(5s);
    m_queue.RunPending();
    EXPECT_EQ(fired, 0);
}

TEST_F(TimerTest, CallbackMayInvalidateOrDestroyItsOwnTimer) {
    int invalidatedFires = 0;
    int destroyedFires = 0;
    // Declared before being assigned, because each callback refers to the pointer that holds its
    // own timer.
    std::unique_ptr<Timer> invalidated;
    std::unique_ptr<Timer> destroyed;
    invalidated = Timer::Schedule(m_queue, 1s, true, [&] {
        ++invalidatedFires;
        invalidated->Invalidate();
    });
    destroyed = Timer::Schedule(m_queue, 1s, true, [&] {
        ++destroyedFires;
        // Destroys the timer from inside its own callback, so nothing of the timer may be touched
        // once the callback returns, not even to set the next tick.
        destroyed.reset();
    });
    // Three intervals pass, but each timer ends itself in the first, so both counts stay at 1.
    for (int i = 0; i < 3; ++i) {
        m_clock.Advance(1s);
        m_queue.RunPending();
    }
    EXPECT_EQ(invalidatedFires, 1);
    EXPECT_EQ(destroyedFires, 1);
    EXPECT_EQ(destroyed, nullptr);
    EXPECT_EQ(m_queue.NextTimerDeadline(), std::nullopt);
}

TEST_F(TimerTest, ScheduledFromAnotherThreadFiresOnTheQueuesThread) {
    // Needed for IsMainThread, which compares with the bound thread.
    m_queue.BindToCurrentThread();
    std::thread::id firedOn;
    bool onMain = false;
    // Assigned on the helper thread and read here after its join, so no lock is needed.
    std::unique_ptr<Timer> timer;
    std::thread([&] {
        timer = Timer::Schedule(m_queue, 10s, false, [&] {
            firedOn = std::this_thread::get_id();
            onMain = m_queue.IsMainThread();
        });
    }).join();
    m_clock.Advance(10s);
    EXPECT_EQ(m_queue.RunPending(), 1u);
    EXPECT_EQ(firedOn, std::this_thread::get_id());
    EXPECT_TRUE(onMain);
}

TEST_F(TimerTest, InvalidateFromAnotherThreadWhileTheQueueRuns) {
    // Races a re-arming repeating timer against Invalidate; afterwards it stays silent.
    std::atomic<int> fired{0};
    auto timer = Timer::Schedule(m_queue, 1ms, true, [&] { ++fired; });
    std::thread invalidator([&] {
        while (fired.load() < 20) std::this_thread::yield();
        timer->Invalidate();
    });
    // Each pass makes one more tick due and runs it here, until the other thread has seen 20 and
    // invalidates. The timer may be setting its next tick at that very moment.
    while (timer->IsValid()) {
        m_clock.Advance(1ms);
        m_queue.RunPending();
    }
    invalidator.join();
    // Callbacks run on this thread alone, so none is in progress and the count must not grow any
    // more.
    const int after = fired.load();
    m_clock.Advance(1s);
    m_queue.RunPending();
    EXPECT_EQ(fired.load(), after);
    m_queue.RunPending();
    // Shows that the race left no re-armed entry behind.
    EXPECT_EQ(m_queue.NextTimerDeadline(), std::nullopt);
}

}  // namespace
}  // namespace vyra
