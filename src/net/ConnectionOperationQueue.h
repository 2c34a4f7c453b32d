// The queue that runs one camera's network thread: constructing it starts
// the camera's ConnectionOperation at once, at a lowered priority. Cancel
// never blocks; IsFinished, WaitUntilFinished and the finished callback
// (run on the network thread as its last act) tell when the thread's
// teardown is complete, so a new thread for the same camera starts only
// after the old one ended. Destroying the queue cancels the operation and
// waits for it. Safe from any thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/OperationQueue.h"

namespace vyra {

class ConnectionOperation;
class NetworkParts;

class ConnectionOperationQueue {
public:
    ConnectionOperationQueue(int cameraIndex, std::shared_ptr<NetworkParts> parts,
                             std::function<void()> onFinished = {});
    ~ConnectionOperationQueue();
    ConnectionOperationQueue(const ConnectionOperationQueue&) = delete;
    ConnectionOperationQueue& operator=(const ConnectionOperationQueue&) = delete;

    int GetCameraIndex() const { return m_cameraIndex; }

    void CancelAllOperations();
    bool IsFinished() const;
    void WaitUntilFinished();

private:
    int m_cameraIndex;
    std::shared_ptr<ConnectionOperation> m_operation;
    OperationQueue m_queue;
};

}  // namespace vyra
