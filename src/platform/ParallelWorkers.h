// Runs a batch of independent tasks at once and returns when all of them are
// done (fork and join): the caller runs tasks of its batch too, and idle
// workers take the rest. Batches from several threads share the workers; a
// caller never waits for another caller's tasks, so a batch finishes even
// when every worker is busy elsewhere. The workers start at the first batch
// of more than one task, so a process that never needs them has none.
// Every method is safe from any thread; destruction joins the workers and
// must not overlap a RunAll.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vyra {

class ParallelWorkers {
public:
    // At most workers threads besides the callers, named after name (its
    // first 15 characters).
    ParallelWorkers(std::string name, int workers);
    ~ParallelWorkers();
    ParallelWorkers(const ParallelWorkers&) = delete;
    ParallelWorkers& operator=(const ParallelWorkers&) = delete;

    // Runs every task once; returns when the last one has returned.
    void RunAll(std::span<const std::function<void()>> tasks);

    // One fewer than the machine's cores, at most cap.
    static int SpareCores(int cap);

private:
    struct Batch;

    void StartWorkersLocked();
    void Work();
    // Under the lock: the next unclaimed task of batch, or null when all are
    // claimed (the batch then leaves the queue).
    const std::function<void()>* ClaimLocked(Batch& batch);
    void FinishLocked(Batch& batch);

    const std::string m_name;
    const int m_workerCount;
    std::mutex m_mutex;
    std::condition_variable m_workArrived;
    std::deque<Batch*> m_batches;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace vyra
