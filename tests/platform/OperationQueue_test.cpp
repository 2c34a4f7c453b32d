/*
 * Tests operations and the worker queue that runs them: an operation waits, runs its Main on a
 * worker, then its completion, and counts as finished after that. Cancelling sets a flag, so a
 * waiting operation skips Main while a running one has to look at the flag and return by itself.
 * Most tests hold a worker with a gate or a spin loop, so that the state they check cannot slip
 * past. Results go to locals captured by reference, which are read after a wait on the operation
 * or the queue.
 */
#include "platform/OperationQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/BlockOperation.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

// Lets a test hold operations inside Main until it opens the gate.
class Gate {
public:
    // Opens for good: there is no way to close the gate, so a Wait that comes later returns at
    // once.
    void Open() {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so a waiter cannot test the flag, miss the notify and then go to
        // sleep.
        m_open = true;
        m_changed.notify_all();
    }
    // False after a generous real-time limit, so a fault fails instead of hanging.
    bool Wait() {
        std::unique_lock lock(m_mutex);
        // Checks the flag before sleeping and after each wake-up, and returns its value when the
        // time runs out.
        return m_changed.wait_for(lock, 30s, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

TEST(OperationTest, CompletionRunsOnTheWorkerAfterMainThenTheOperationIsFinished) {
    OperationQueue queue("op-test");
    std::thread::id mainThread;
    std::thread::id completionThread;
    bool mainDone = false;
    bool finishedInCompletion = true;
    bool mainDoneInCompletion = false;
    auto operation = std::make_shared<BlockOperation>([&](Operation& self) {
        mainThread = std::this_thread::get_id();
        EXPECT_TRUE(self.IsExecuting());
        mainDone = true;
    });
    // Set before the operation is queued, since a worker could otherwise finish it first. The
    // lambda refers to the local pointer; a copy would make the operation own itself and never be
    // freed.
    operation->SetCompletion([&] {
        completionThread = std::this_thread::get_id();
        mainDoneInCompletion = mainDone;
        // Expected to be false: the operation turns finished only after its completion has
        // returned, so a waiter also waits for the completion.
        finishedInCompletion = operation->IsFinished();
    });
    EXPECT_FALSE(operation->IsFinished());
    queue.AddOperation(operation);
    operation->WaitUntilFinished();

    EXPECT_TRUE(operation->IsFinished());
    EXPECT_FALSE(operation->IsExecuting());
    EXPECT_NE(mainThread, std::this_thread::get_id());
    EXPECT_EQ(completionThread, mainThread);
    EXPECT_TRUE(mainDoneInCompletion);
    EXPECT_FALSE(finishedInCompletion);
}

TEST(OperationTest, CancelledBeforeStartFinishesWithoutRunningMain) {
    OperationQueue queue("op-test");
    Gate gate;
    queue.AddBlock([&](Operation&) { gate.Wait(); });  // keeps the one worker busy
    bool ran = false;
    bool completed = false;
    auto operation = queue.AddBlock([&](Operation&) { ran = true; });
    // The single worker is still held at the gate, so neither the completion nor the cancel can
    // come too late.
    operation->SetCompletion([&] { completed = true; });
    operation->Cancel();
    gate.Open();
    operation->WaitUntilFinished();
    EXPECT_FALSE(ran);
    // Cancelling skips Main but not the completion, so code that waits for the completion still
    // hears of the end.
    EXPECT_TRUE(completed);
    EXPECT_TRUE(operation->IsCancelled());
}

TEST(OperationTest, RunningOperationStopsWhenItSeesTheCancelFlag) {
    OperationQueue queue("op-test");
    std::atomic<bool> started{false};
    auto operation = queue.AddBlock([&](Operation& self) {
        started = true;
        while (!self.IsCancelled()) std::this_thread::yield();
    });
    while (!started) std::this_thread::yield();
    // The loop leaves only on the cancel flag, so the operation is certain to be executing here.
    EXPECT_TRUE(operation->IsExecuting());
    operation->Cancel();  // returns at once; the operation notices on its own
    operation->WaitUntilFinished();
    EXPECT_TRUE(operation->IsFinished());
}

TEST(OperationQueueTest, OneWorkerRunsInOrderAndWaitCoversEverything) {
    OperationQueue queue("op-test");
    std::vector<int> order;
    // The vector has no lock because a queue made without a count has one worker, and it is read
    // after the wait.
    for (int i = 0; i < 50; ++i) queue.AddBlock([&order, i](Operation&) { order.push_back(i); });
    queue.WaitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.OperationCount(), 0u);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(OperationQueueTest, RunsUpToMaxConcurrentAtOnce) {
    constexpr int kWorkers = 3;
    OperationQueue queue("op-test", kWorkers);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int peak = 0;
    std::atomic<int> allMet{0};
    // Six operations for three workers, so the last three can start only as earlier ones leave.
    for (int i = 0; i < kWorkers * 2; ++i) {
        queue.AddBlock([&](Operation&) {
            std::unique_lock lock(mutex);
            // The peak never falls, so once three have met, the second three pass the wait at once
            // even if fewer are inside. All 6 are counted, while a peak above 3 would show too
            // many workers.
            peak = std::max(peak, ++inside);
            // Others can enter while this one waits, because wait_for gives up the mutex. The one
            // that raises the peak to 3 wakes them.
            changed.notify_all();
            // Each of the first three waits until all three are inside together.
            if (changed.wait_for(lock, 30s, [&] { return peak >= kWorkers; }))
                ++allMet;
            --inside;
        });
    }
    queue.WaitUntilAllOperationsAreFinished();
    EXPECT_EQ(peak, kWorkers);
    EXPECT_EQ(allMet.load(), kWorkers * 2);
}

TEST(OperationQueueTest, CancelAllFinishesWaitingAndRunningOperations) {
    OperationQueue queue("op-test");
    std::atomic<bool> started{false};
    std::atomic<int> mains{0};
    std::atomic<int> completions{0};
    auto running = queue.AddBlock([&](Operation& self) {
        ++mains;
        started = true;
        while (!self.IsCancelled()) std::this_thread::yield();
    });
    // Cannot be too late: this operation spins until it is cancelled further down.
    running->SetCompletion([&] { ++completions; });
    for (int i = 0; i < 10; ++i) {
        auto waiting = queue.AddBlock([&](Operation&) { ++mains; });
        waiting->SetCompletion([&] { ++completions; });
    }
    while (!started) std::this_thread::yield();
    // The count takes in the running operation as well as the ten that wait.
    EXPECT_EQ(queue.OperationCount(), 11u);

    queue.CancelAllOperations();
    queue.WaitUntilAllOperationsAreFinished();
    // Only the running operation had entered Main, yet all 11 completions arrive: 1 from it and 10
    // from those cancelled while waiting.
    EXPECT_EQ(mains.load(), 1);
    EXPECT_EQ(completions.load(), 11);
    EXPECT_EQ(queue.OperationCount(), 0u);

    // The queue keeps working for operations added afterwards.
    auto later = queue.AddBlock([&](Operation&) { ++mains; });
    later->WaitUntilFinished();
    EXPECT_EQ(mains.load(), 2);
}

TEST(OperationQueueTest, DestructionCancelsAndJoins) {
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> started{false};
    // Held outside the block, so its state can still be read after the queue is gone.
    std::shared_ptr<Operation> second;
    {
        // Two workers, as the first operation keeps one busy until the destructor cancels it.
        OperationQueue queue("op-test", 2);
        queue.AddBlock([&](Operation& self) {
            started = true;
            while (!self.IsCancelled()) std::this_thread::yield();
            sawCancel = true;
        });
        while (!started) std::this_thread::yield();
        // The queue may go before or after this one starts; either way it has to end up cancelled
        // and finished.
        second = std::make_shared<BlockOperation>([](Operation& self) {
            while (!self.IsCancelled()) std::this_thread::yield();
        });
        queue.AddOperation(second);
    }
    // Set after the spin loop, so it proves that the destructor waited for Main to return and
    // didn't just raise the flag.
    EXPECT_TRUE(sawCancel.load());
    EXPECT_TRUE(second->IsFinished());
    EXPECT_TRUE(second->IsCancelled());
}

TEST(OperationQueueTest, WorkersCarryTheQueueNameCutToFifteenCharacters) {
    OperationQueue queue("camera-capture-queue-7");
    char name[32] = {};
    auto operation =
        queue.AddBlock([&](Operation&) { pthread_getname_np(pthread_self(), name, sizeof name); });
    operation->WaitUntilFinished();
    // Linux allows a thread name 16 bytes with the terminator and rejects longer ones, so the name
    // has to be cut to 15 before it is set.
    EXPECT_STREQ(name, "camera-capture-");
}

TEST(OperationQueueTest, WaitFromItsOwnOperationDoesNotDeadlock) {
    OperationQueue queue("op-test");
    // Counting the calling operation would make it wait for its own end, so the wait must not
    // include it.
    auto operation = queue.AddBlock([&](Operation&) { queue.WaitUntilAllOperationsAreFinished(); });
    operation->WaitUntilFinished();
    EXPECT_TRUE(operation->IsFinished());
}

}  // namespace
}  // namespace vyra
