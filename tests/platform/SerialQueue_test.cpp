/*
 * Tests a queue with one thread of its own that runs tasks in the order they were handed in. Async
 * returns at once, while Sync waits until its task has run, or runs it directly when called on the
 * queue's own thread. State touched inside tasks therefore needs no lock, and a Sync makes it
 * readable from outside.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vyra {
namespace {

TEST(SerialQueueTest, AsyncRunsInOrderOnOneThreadAndSyncWaitsForIt) {
    SerialQueue queue("serial-test");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 100; ++i) {
        // The index is copied because the task may run after the loop has moved on.
        queue.Async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    bool current = false;
    queue.Sync([&] { current = queue.IsCurrent(); });  // runs after the 100
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.IsCurrent());
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], threads[0]);
    }
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(SerialQueueTest, SyncFromItsOwnThreadRunsInline) {
    SerialQueue queue("serial-test");
    std::vector<int> order;
    queue.Sync([&] {
        order.push_back(1);
        queue.Sync([&] { order.push_back(2); });  // would deadlock if it queued
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueueTest, SyncFromManyThreadsAtOnce) {
    SerialQueue queue("serial-test");
    int counter = 0;  // only touched on the queue's thread
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) queue.Sync([&] { ++counter; });
        });
    }
    for (auto& thread : threads) thread.join();
    // Goes through the queue once more, behind the tasks of all threads, before the counter is
    // read here.
    queue.Sync([] {});
    EXPECT_EQ(counter, 1000);
}

TEST(SerialQueueTest, DestructionRunsTheTasksAlreadyQueued) {
    // Declared outside the block, since the tasks still write to both locals while the queue is
    // being destroyed.
    std::atomic<int> ran{0};
    char name[32] = {};
    {
        // Longer than the 15 characters a Linux thread name can hold, so the check below also
        // covers the cut.
        SerialQueue queue("a-serial-queue-name");
        queue.Async([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
        for (int i = 0; i < 100; ++i) queue.Async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
    EXPECT_STREQ(name, "a-serial-queue-");
}

}  // namespace
}  // namespace vyra
