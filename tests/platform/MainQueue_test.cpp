/*
 * Pins down the rules of the main-thread task queue: tasks and timers are handed over from any
 * thread and run when RunPending is called. Timers are judged against a ManualClock, so due times
 * are reached by Advance and not by sleeping, while the limit given to WaitForWork is real time.
 * RunPending returns how many tasks and timers it ran, which lets the tests tell one batch from
 * the next.
 */
#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ManualClock.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

class MainQueueTest : public ::testing::Test {
protected:
    ManualClock m_clock;
    // Keeps using m_clock, so the clock is declared first and outlives it.
    MainQueue m_queue{m_clock};
};

TEST_F(MainQueueTest, RunsTasksInOrderAndLeavesTheirOwnPostsForTheNextCall) {
    std::string log;
    m_queue.Post([&] {
        log += 'a';
        // Posting from a task must not deadlock and must not run inline.
        m_queue.Post([&] { log += 'c'; });
    });
    m_queue.Post([&] { log += 'b'; });
    EXPECT_EQ(log, "");  // Post never runs a task itself

    // The batch is fixed when the call begins: a and b make 2, and c, posted by a, is left for the
    // next call, which returns 1.
    EXPECT_EQ(m_queue.RunPending(), 2u);
    EXPECT_EQ(log, "ab");
    EXPECT_EQ(m_queue.RunPending(), 1u);
    EXPECT_EQ(log, "abc");
    EXPECT_EQ(m_queue.RunPending(), 0u);
}

TEST_F(MainQueueTest, PostsFromManyThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1000;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                m_queue.Post([&seen, t, i] { seen[t].push_back(i); });
        });
    }
    for (auto& thread : threads) thread.join();
    // The tasks run here on the test's thread, after the joins, so the vectors need no lock. 4
    // threads times 1000 posts gives 4000.
    EXPECT_EQ(m_queue.RunPending(), size_t{kThreads * kPerThread});
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t{kPerThread});
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

TEST_F(MainQueueTest, TimersRunWhenDueInDeadlineOrder) {
    const auto start = m_clock.Monotonic();
    std::string log;
    m_queue.ScheduleTimer(start + 2s, [&] { log += '2'; });
    m_queue.ScheduleTimer(start + 1s, [&] { log += '1'; });
    const auto cancelled = m_queue.ScheduleTimer(start + 500ms, [&] { log += 'x'; });
    m_queue.ScheduleTimer(start + 3s, [&] { log += '3'; });
    EXPECT_EQ(m_queue.NextTimerDeadline(), start + 500ms);
    // This was the earliest timer, so cancelling it must move the next deadline from 500 ms to 1
    // s.
    m_queue.CancelTimer(cancelled);
    m_queue.CancelTimer(cancelled);  // twice is harmless
    EXPECT_EQ(m_queue.NextTimerDeadline(), start + 1s);

    m_clock.Advance(999ms);
    // At 999 ms the first timer is still 1 ms away. The cancelled one would have been due already
    // and would make the count 1.
    EXPECT_EQ(m_queue.RunPending(), 0u);
    m_clock.Advance(1001ms);  // both the 1 s and the 2 s timer are due
    m_queue.Post([&] { log += 't'; });
    // One posted task and two timers make 3. The task goes first, then the timers by deadline,
    // although the 2 s one was scheduled first.
    EXPECT_EQ(m_queue.RunPending(), 3u);
    EXPECT_EQ(log, "t12");
    EXPECT_EQ(m_queue.NextTimerDeadline(), start + 3s);
    m_clock.Advance(1s);
    EXPECT_EQ(m_queue.RunPending(), 1u);
    EXPECT_EQ(m_queue.NextTimerDeadline(), std::nullopt);
}

TEST_F(MainQueueTest, ATimerScheduledByATimerWaitsForTheNextCall) {
    int fired = 0;
    // A std::function and not auto, because the lambda has to name itself to schedule itself
    // again.
    std::function<void()> again = [&] {
        ++fired;
        m_queue.ScheduleTimer(m_clock.Monotonic(), again);  // due at once, forever
    };
    m_queue.ScheduleTimer(m_clock.Monotonic(), again);
    // Were due timers looked up again within the same call, this one would keep it from ever
    // returning.
    EXPECT_EQ(m_queue.RunPending(), 1u);
    EXPECT_EQ(m_queue.RunPending(), 1u);
    EXPECT_EQ(fired, 2);
}

TEST_F(MainQueueTest, WaitForWorkSeesTasksDueTimersAndPostsFromOtherThreads) {
    EXPECT_FALSE(m_queue.WaitForWork(5ms));  // nothing to do: a bounded real wait

    m_queue.ScheduleTimer(m_clock.Monotonic() + 10s, [] {});
    EXPECT_FALSE(m_queue.WaitForWork(5ms));  // the manual clock has not moved
    m_clock.Advance(10s);
    EXPECT_TRUE(m_queue.WaitForWork(0ms));
    // Runs the due timer, so the next WaitForWork can return true only because of the Post.
    m_queue.RunPending();

    m_queue.Post([] {});
    EXPECT_TRUE(m_queue.WaitForWork(0ms));
    m_queue.RunPending();

    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        m_queue.Post([] {});
    });
    EXPECT_TRUE(m_queue.WaitForWork(60s));  // returns on the post, long before the limit
    poster.join();
}

TEST_F(MainQueueTest, WakeHandlerRunsOnThePostingThreadForPostsAndTimers) {
    std::atomic<int> wakes{0};
    // A plain variable is enough: the other thread writes it before join, and it is read after.
    std::thread::id wakeThread;
    m_queue.SetWakeHandler([&] {
        wakeThread = std::this_thread::get_id();
        ++wakes;
    });
    m_queue.Post([] {});
    EXPECT_EQ(wakes.load(), 1);
    // A new timer has to wake the loop as well, since it may be due before the moment the loop is
    // sleeping towards.
    std::thread other([&] { m_queue.ScheduleTimer(m_clock.Monotonic() + 1s, [] {}); });
    // Read before join, because a joined thread reports an empty id.
    const auto otherId = other.get_id();
    other.join();
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(wakeThread, otherId);

    // The handler refers to locals of this test, which end before the fixture's queue, so it is
    // taken out first.
    m_queue.SetWakeHandler(nullptr);
    m_queue.Post([] {});
    EXPECT_EQ(wakes.load(), 2);
}

TEST_F(MainQueueTest, IsMainThreadFollowsTheBinding) {
    m_queue.BindToCurrentThread();
    EXPECT_TRUE(m_queue.IsMainThread());
    bool onOther = true;
    std::thread([&] {
        onOther = m_queue.IsMainThread();
        m_queue.BindToCurrentThread();
    }).join();
    // The other thread asked before it bound itself, so it saw false. Its binding then replaced
    // this thread's, which is why the next check is false too.
    EXPECT_FALSE(onOther);
    EXPECT_FALSE(m_queue.IsMainThread());
}

TEST(MainQueueSharedTest, SharedIsOneQueueOnTheSystemClock) {
    EXPECT_EQ(&MainQueue::Shared(), &MainQueue::Shared());
    EXPECT_EQ(&MainQueue::Shared().GetClock(), &Clock::System());
}

}  // namespace
}  // namespace vyra
