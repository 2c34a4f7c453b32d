// Runs operations on up to maxConcurrent worker threads of its own, in the
// order they were added. Every method is safe from any thread;
// WaitUntilAllOperationsAreFinished returns at once when called from one of
// the queue's own operations instead of waiting for itself.
// Destruction cancels everything, lets the cancelled operations finish, and
// joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Operation.h"

namespace vyra {

class OperationQueue {
public:
    // The threads are named after name (its first 15 characters).
    explicit OperationQueue(std::string name, int maxConcurrent = 1);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void AddOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> AddBlock(std::function<void(Operation&)> block);

    // Cancels the waiting and the running operations; never blocks.
    void CancelAllOperations();
    void WaitUntilAllOperationsAreFinished();
    // Waiting plus running operations.
    size_t OperationCount() const;

private:
    void Work();
    bool IsWorkerThread() const;

    const std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_workArrived;
    std::condition_variable m_allFinished;
    std::deque<std::shared_ptr<Operation>> m_waiting;
    std::vector<std::shared_ptr<Operation>> m_running;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace vyra
