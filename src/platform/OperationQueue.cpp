/*
 * Worker threads take operations from the front of m_waiting, hold them in m_running while Run
 * executes unlocked, then drop them. One mutex guards both lists and the stop flag; m_workArrived
 * wakes workers, and m_allFinished wakes callers waiting for both lists to be empty. Cancelling
 * leaves an operation in its list, so it still passes through Run and its waiters wake.
 */
#include "platform/OperationQueue.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "platform/BlockOperation.h"

namespace vyra {
namespace {

// Set by each worker at the start of Work and null on threads that are not such workers, so
// comparing it with this identifies a queue's own threads.
thread_local const OperationQueue* t_currentQueue = nullptr;

}  // namespace

OperationQueue::OperationQueue(std::string name, int maxConcurrent) : m_name(std::move(name)) {
    // A count of 0 or below becomes 1, since without a worker nothing queued would run.
    const int count = std::max(maxConcurrent, 1);
    m_threads.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) m_threads.emplace_back([this] { Work(); });
}

OperationQueue::~OperationQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const auto& operation : m_waiting) operation->Cancel();
        for (const auto& operation : m_running) operation->Cancel();
    }
    m_workArrived.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void OperationQueue::AddOperation(std::shared_ptr<Operation> operation) {
    if (!operation)
        return;
    {
        std::lock_guard lock(m_mutex);
        // An operation added during destruction, for example by one still running, is cancelled
        // but queued all the same, so a worker finishes it before the join.
        if (m_stopping)
            operation->Cancel();
        m_waiting.push_back(std::move(operation));
    }
    m_workArrived.notify_one();
}

std::shared_ptr<Operation> OperationQueue::AddBlock(std::function<void(Operation&)> block) {
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    AddOperation(operation);
    return operation;
}

void OperationQueue::CancelAllOperations() {
    std::lock_guard lock(m_mutex);
    for (const auto& operation : m_waiting) operation->Cancel();
    for (const auto& operation : m_running) operation->Cancel();
}

void OperationQueue::WaitUntilAllOperationsAreFinished() {
    if (IsWorkerThread())
        return;  // waiting for ourselves would never end
    std::unique_lock lock(m_mutex);
    m_allFinished.wait(lock, [this] { return m_waiting.empty() && m_running.empty(); });
}

size_t OperationQueue::OperationCount() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size() + m_running.size();
}

bool OperationQueue::IsWorkerThread() const {
    return t_currentQueue == this;
}

void OperationQueue::Work() {
    t_currentQueue = this;
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_workArrived.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_waiting.empty())
            return;  // stopping, and every operation has finished
        auto operation = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Moves between the lists under one hold of the lock, so OperationCount and the
        // all-finished wait never miss an operation that is in neither.
        m_running.push_back(operation);
        lock.unlock();
        operation->Run();
        lock.lock();
        // With several workers, operations can finish out of order, so the entry is found by
        // pointer.
        m_running.erase(std::find(m_running.begin(), m_running.end(), operation));
        if (m_waiting.empty() && m_running.empty())
            m_allFinished.notify_all();
        // Released unlocked: the last reference may run arbitrary destructors.
        lock.unlock();
        operation.reset();
        lock.lock();
    }
}

}  // namespace vyra
