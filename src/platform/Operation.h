// A unit of work run once by an OperationQueue. Cancellation is cooperative:
// Cancel sets a flag that Main polls through IsCancelled. An operation
// cancelled before it starts still finishes (Main is not run), so waiters wake.
// Cancel, the Is* queries, SetCompletion and WaitUntilFinished are safe from
// any thread; Main and the completion run on the queue's worker thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vyra {

class OperationQueue;

class Operation {
public:
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Never blocks.
    void Cancel();
    bool IsCancelled() const;
    bool IsExecuting() const;
    // True once Main has returned (or was skipped) and the completion has run.
    bool IsFinished() const;
    // Not from the operation's own Main or completion.
    void WaitUntilFinished();

    // Called on the worker thread after Main returns (or is skipped), before
    // the operation counts as finished.
    void SetCompletion(std::function<void()> completion);

protected:
    Operation();
    virtual void Main() = 0;

private:
    friend class OperationQueue;

    // Runs the operation on the calling thread; later calls do nothing.
    void Run();

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_executing{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_finishedChanged;
    bool m_finished = false;
    std::function<void()> m_completion;
};

}  // namespace vyra
