/*
 * Spreads a list of callables over a lazily started pool, with the calling thread working on its
 * own batch too. RunAll queues a pointer to a Batch on its stack; RunAll and the workers claim
 * tasks from it by index and count them as finished. One mutex guards the queue, the counters and
 * the stop flag, and is released while a task runs.
 */
#include "platform/ParallelWorkers.h"

#include <pthread.h>

#include <algorithm>

namespace vyra {

// Lives on RunAll's stack, so RunAll must not return before finished reaches the number of tasks.
struct ParallelWorkers::Batch {
    std::span<const std::function<void()>> tasks;
    size_t claimed = 0;
    size_t finished = 0;
    std::condition_variable allFinished;
};

ParallelWorkers::ParallelWorkers(std::string name, int workers)
    : m_name(std::move(name)), m_workerCount(std::max(workers, 0)) {}

ParallelWorkers::~ParallelWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_workArrived.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

int ParallelWorkers::SpareCores(int cap) {
    // hardware_concurrency may return 0; the clamp then turns -1 into 0. Eight cores with a cap of
    // 4 give 4.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 0, std::max(cap, 0));
}

void ParallelWorkers::RunAll(std::span<const std::function<void()>> tasks) {
    if (tasks.size() <= 1 || m_workerCount == 0) {
        for (const std::function<void()>& task : tasks) task();
        return;
    }
    Batch batch;
    batch.tasks = tasks;
    std::unique_lock<std::mutex> lock(m_mutex);
    StartWorkersLocked();
    m_batches.push_back(&batch);
    lock.unlock();
    // The caller takes one task itself, so wake only enough for the rest.
    const size_t helpers = std::min(tasks.size() - 1, static_cast<size_t>(m_workerCount));
    for (size_t i = 0; i < helpers; ++i) m_workArrived.notify_one();
    lock.lock();
    while (const std::function<void()>* task = ClaimLocked(batch)) {
        lock.unlock();
        (*task)();
        lock.lock();
        FinishLocked(batch);
    }
    // Every task is claimed by now, but workers may still be running some.
    batch.allFinished.wait(lock, [&] { return batch.finished == batch.tasks.size(); });
}

void ParallelWorkers::StartWorkersLocked() {
    if (!m_workers.empty())
        return;
    m_workers.reserve(static_cast<size_t>(m_workerCount));
    for (int i = 0; i < m_workerCount; ++i) m_workers.emplace_back([this] { Work(); });
}

void ParallelWorkers::Work() {
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_workArrived.wait(lock, [this] { return m_stopping || !m_batches.empty(); });
        if (m_stopping)
            return;
        Batch& batch = *m_batches.front();
        const std::function<void()>* task = ClaimLocked(batch);
        if (task == nullptr)
            continue;
        lock.unlock();
        (*task)();
        lock.lock();
        // The batch's caller waits for this under the lock, so the batch
        // lives until the lock is released.
        FinishLocked(batch);
    }
}

const std::function<void()>* ParallelWorkers::ClaimLocked(Batch& batch) {
    if (batch.claimed == batch.tasks.size())
        return nullptr;
    const std::function<void()>* task = &batch.tasks[batch.claimed++];
    // Leaving the queue with the last claim means that no worker finds a batch with nothing left,
    // or a pointer to one whose RunAll has returned.
    if (batch.claimed == batch.tasks.size())
        m_batches.erase(std::find(m_batches.begin(), m_batches.end(), &batch));
    return task;
}

// One wake-up is enough, since the batch's own caller is the sole waiter.
void ParallelWorkers::FinishLocked(Batch& batch) {
    if (++batch.finished == batch.tasks.size())
        batch.allFinished.notify_one();
}

}  // namespace vyra
