#include "platform/ParallelWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace vyra {
namespace {

std::vector<std::function<void()>> Counting(std::vector<std::atomic<int>>& runs) {
    std::vector<std::function<void()>> tasks;
    for (std::atomic<int>& count : runs) tasks.emplace_back([&count] { ++count; });
    return tasks;
}

// Each task runs once whatever the split between caller and workers.
TEST(ParallelWorkersTest, EveryTaskRunsOnceAndRunAllReturnsAfterTheLast) {
    for (const int workers : {0, 1, 3, 7}) {
        SCOPED_TRACE(workers);
        ParallelWorkers pool("test", workers);
        for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{8}, size_t{100}}) {
            std::vector<std::atomic<int>> runs(count);
            const auto tasks = Counting(runs);
            pool.RunAll(tasks);
            for (const std::atomic<int>& ran : runs) EXPECT_EQ(1, ran.load());
        }
    }
}

// Eight tasks that each wait for all eight finish only when they run at
// the same time: the caller and seven workers.
TEST(ParallelWorkersTest, ABatchRunsOnTheCallerAndTheWorkersAtOnce) {
    ParallelWorkers pool("test", 7);
    std::latch together(8);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::function<void()>> tasks(8, [&] {
        together.arrive_and_wait();
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    pool.RunAll(tasks);
    EXPECT_EQ(8u, threads.size());
    EXPECT_EQ(1u, threads.count(std::this_thread::get_id()));
}

// A batch alone, or one without workers, stays on the caller: no thread
// starts for it.
TEST(ParallelWorkersTest, ASingleTaskAndAPoolWithoutWorkersRunOnTheCaller) {
    for (const int workers : {0, 4}) {
        ParallelWorkers pool("test", workers);
        const size_t count = workers == 0 ? 5 : 1;
        std::vector<std::function<void()>> tasks(count, [caller = std::this_thread::get_id()] {
            EXPECT_EQ(caller, std::this_thread::get_id());
        });
        pool.RunAll(tasks);
    }
}

// Callers on several threads share one worker; each batch still finishes,
// since a caller runs what the worker has not taken.
TEST(ParallelWorkersTest, BatchesOfManyCallersAllFinishOnOneWorker) {
    ParallelWorkers pool("test", 1);
    constexpr int kCallers = 6, kBatches = 200, kTasks = 4;
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&] {
            std::vector<std::function<void()>> tasks(kTasks, [&total] { ++total; });
            for (int b = 0; b < kBatches; ++b) pool.RunAll(tasks);
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(kCallers * kBatches * kTasks, total.load());
}

}  // namespace
}  // namespace vyra
