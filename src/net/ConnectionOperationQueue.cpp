#include "net/ConnectionOperationQueue.h"

#include <string>

#include "media/CameraWakeup.h"
#include "net/ConnectionOperation.h"

namespace vyra {

ConnectionOperationQueue::ConnectionOperationQueue(int cameraIndex,
                                                   std::shared_ptr<NetworkParts> parts,
                                                   std::function<void()> onFinished)
    : m_cameraIndex(cameraIndex),
      m_operation(std::make_shared<ConnectionOperation>(cameraIndex, std::move(parts))),
      m_queue("vyra-net-" + std::to_string(cameraIndex)) {
    // The callback must be set before the operation is added, because adding it starts the run.
    if (onFinished)
        m_operation->SetCompletion(std::move(onFinished));
    m_queue.AddOperation(m_operation);
}

ConnectionOperationQueue::~ConnectionOperationQueue() {
    CancelAllOperations();
}

void ConnectionOperationQueue::CancelAllOperations() {
    m_queue.CancelAllOperations();
    // The thread may be waiting for its next deadline: the stop is news.
    CameraWakeup::Wake(m_cameraIndex);
}

bool ConnectionOperationQueue::IsFinished() const {
    return m_operation->IsFinished();
}

void ConnectionOperationQueue::WaitUntilFinished() {
    m_operation->WaitUntilFinished();
}

}  // namespace vyra
