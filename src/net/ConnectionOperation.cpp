#include "net/ConnectionOperation.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "events/CameraRecorder.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"

namespace vyra {

namespace {

// Networking is background work: below the interface and capture threads.
constexpr int kNiceIncrement = 4;

void LowerThisThreadsPriority() {
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0)
        return;
    ::setpriority(PRIO_PROCESS, thread, current + kNiceIncrement);
}

}  // namespace

ConnectionOperation::ConnectionOperation(int cameraIndex, std::shared_ptr<NetworkParts> parts)
    : m_cameraIndex(cameraIndex), m_parts(std::move(parts)) {}

void ConnectionOperation::Main() {
    LowerThisThreadsPriority();
    std::unique_ptr<MacConnectionManager> manager = m_parts->CreateManager(m_cameraIndex);
    std::unique_ptr<CameraRecorder> recorder = m_parts->CreateRecorder(m_cameraIndex);
    manager->SetEventRecorder(recorder.get());
    for (;;) {
        recorder->Tick();
        if (manager->Tick() <= 0)
            m_parts->IdleSleep();
        if (IsCancelled())
            break;
    }
    // Viewers are told first; the recorder may then take long finalising an
    // open event; the manager's sockets go last.
    manager->CloseAll();
    manager->SetEventRecorder(nullptr);
    recorder.reset();
    manager.reset();
}

}  // namespace vyra
