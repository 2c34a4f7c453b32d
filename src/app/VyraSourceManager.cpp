#include "app/VyraSourceManager.h"

#include <algorithm>
#include <utility>

#include "capture/CaptureDeviceCatalog.h"
#include "capture/PXCaptureSession.h"
#include "capture/RTSPCaptureSession.h"
#include "cloud/CloudUploadManager.h"
#include "core/CameraSettings.h"
#include "events/EventTrimmingOperationQueue.h"
#include "media/CameraStatusTable.h"
#include "net/ConnectionOperationQueue.h"
#include "net/NetworkParts.h"
#include "platform/Clock.h"
#include "platform/Timer.h"

namespace vyra {

namespace {

enum class CaptureKind { kNone, kLocal, kRtsp };

CaptureKind CaptureKindOf(const CameraSettings& settings) {
    if (settings.type == 0)
        return CaptureKind::kLocal;
    if (settings.type == 1 && settings.mjpegType == 2)
        return CaptureKind::kRtsp;
    // HTTP MJPEG and JPEG cameras are read on their network thread.
    return CaptureKind::kNone;
}

}  // namespace

VyraSourceManager& VyraSourceManager::SharedManager() {
    static VyraSourceManager* const shared = new VyraSourceManager(
        MainQueue::Shared(), Clock::System(), std::make_shared<NetworkParts>(),
        CaptureDeviceCatalog::System(), CloudUploadManager::sharedManager());
    return *shared;
}

VyraSourceManager::VyraSourceManager(MainQueue& mainQueue, const Clock& captureClock,
                                     std::shared_ptr<NetworkParts> networkParts,
                                     const CaptureDeviceCatalog& catalog,
                                     CloudUploadManager& cloudUploadManager)
    : m_mainQueue(mainQueue),
      m_captureClock(captureClock),
      m_networkParts(std::move(networkParts)),
      m_catalog(catalog),
      m_cloudUploadManager(cloudUploadManager) {}

VyraSourceManager::~VyraSourceManager() {
    Stop();
    WaitForStoppedNetworkThreads();
}

int VyraSourceManager::ServedCameraCount() {
    return std::clamp(CameraSettings::NumCameras(), 0, CameraSettings::kMaxCameras);
}

void VyraSourceManager::Start() {
    Stop();
    WaitForStoppedNetworkThreads();

    m_cloudUploadManager.reset();
    CameraStatusTable::ClearCloudUploadErrors();

    const int count = ServedCameraCount();
    // Every capture object exists before the first network thread starts.
    for (int index = 0; index < count; ++index) {
        const CameraSettings settings(index);
        switch (CaptureKindOf(settings)) {
            case CaptureKind::kRtsp: {
                auto& session = m_rtspCaptureSessions[index];
                session = std::make_unique<RTSPCaptureSession>(index, m_mainQueue, m_captureClock);
                session->Start();
                break;
            }
            case CaptureKind::kLocal: {
                auto& session = m_captureSessions[index];
                session = MakeCaptureSession(index);
                session->StartRunning();
                break;
            }
            case CaptureKind::kNone:
                break;
        }
    }
    m_connectionQueues.reserve(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index)
        m_connectionQueues.push_back(MakeConnectionQueue(index));

    m_eventTrimmingQueue = std::make_unique<EventTrimmingOperationQueue>(count, m_mainQueue);
    m_watchdogTimer = Timer::Schedule(m_mainQueue, kWatchdogInterval, true, [this] { OnTimer(); });
}

void VyraSourceManager::Stop() {
    // A re-creation still to come belongs to this run.
    ++m_run;
    for (const auto& [index, timer] : m_pendingRecreations) m_mainQueue.CancelTimer(timer);
    m_pendingRecreations.clear();

    m_watchdogTimer.reset();

    for (auto& [index, session] : m_captureSessions) session->StopRunning();
    // Their readers were told to stop above; destruction joins them.
    m_captureSessions.clear();

    for (auto& [index, session] : m_rtspCaptureSessions) session->Stop();
    m_rtspCaptureSessions.clear();

    for (const QueuePointer& queue : m_connectionQueues) CancelQueue(queue);
    m_connectionQueues.clear();

    if (m_eventTrimmingQueue) {
        m_eventTrimmingQueue->CancelAllOperations();
        m_eventTrimmingQueue.reset();
    }
}

void VyraSourceManager::OnTimer() {
    std::vector<int> timedOut;
    for (const auto& [index, session] : m_captureSessions) {
        if (session->TimedOut())
            timedOut.push_back(index);
    }
    for (const int index : timedOut) {
        auto found = m_captureSessions.find(index);
        found->second->StopRunning();
        m_captureSessions.erase(found);
        // The cancelled queue keeps its position until the re-creation.
        if (static_cast<size_t>(index) < m_connectionQueues.size())
            CancelQueue(m_connectionQueues[static_cast<size_t>(index)]);
        ScheduleRecreation(index);
    }

    for (auto& [index, session] : m_rtspCaptureSessions) session->CheckStatus();
}

void VyraSourceManager::WaitForStoppedNetworkThreads() {
    for (const QueuePointer& queue : m_stoppedQueues) queue->WaitUntilFinished();
    m_stoppedQueues.clear();
}

bool VyraSourceManager::StoppedNetworkThreadsFinished() const {
    return std::all_of(m_stoppedQueues.begin(), m_stoppedQueues.end(),
                       [](const QueuePointer& queue) { return queue->IsFinished(); });
}

PXCaptureSession* VyraSourceManager::CaptureSession(int cameraIndex) const {
    const auto found = m_captureSessions.find(cameraIndex);
    return found == m_captureSessions.end() ? nullptr : found->second.get();
}

RTSPCaptureSession* VyraSourceManager::RtspCaptureSession(int cameraIndex) const {
    const auto found = m_rtspCaptureSessions.find(cameraIndex);
    return found == m_rtspCaptureSessions.end() ? nullptr : found->second.get();
}

std::vector<int> VyraSourceManager::CaptureSessionIndices() const {
    std::vector<int> indices;
    for (const auto& entry : m_captureSessions) indices.push_back(entry.first);
    return indices;
}

std::vector<int> VyraSourceManager::RtspCaptureSessionIndices() const {
    std::vector<int> indices;
    for (const auto& entry : m_rtspCaptureSessions) indices.push_back(entry.first);
    return indices;
}

const ConnectionOperationQueue* VyraSourceManager::ConnectionQueue(size_t position) const {
    return position < m_connectionQueues.size() ? m_connectionQueues[position].get() : nullptr;
}

std::unique_ptr<PXCaptureSession> VyraSourceManager::MakeCaptureSession(int cameraIndex) const {
    return std::make_unique<PXCaptureSession>(cameraIndex, m_catalog, m_captureClock);
}

VyraSourceManager::QueuePointer VyraSourceManager::MakeConnectionQueue(int cameraIndex) const {
    return std::make_shared<ConnectionOperationQueue>(cameraIndex, m_networkParts);
}

void VyraSourceManager::CancelQueue(const QueuePointer& queue) {
    queue->CancelAllOperations();
    // A queue the watchdog cancelled is already kept.
    if (std::find(m_stoppedQueues.begin(), m_stoppedQueues.end(), queue) == m_stoppedQueues.end())
        m_stoppedQueues.push_back(queue);
}

void VyraSourceManager::ScheduleRecreation(int cameraIndex) {
    if (m_pendingRecreations.count(cameraIndex) != 0)
        return;
    const uint64_t run = m_run;
    const MainQueue::TimerId timer =
        m_mainQueue.ScheduleTimer(m_mainQueue.GetClock().Monotonic() + kRecreateDelay,
                                  [this, cameraIndex, run] { Recreate(cameraIndex, run); });
    m_pendingRecreations[cameraIndex] = timer;
}

void VyraSourceManager::Recreate(int cameraIndex, uint64_t run) {
    m_pendingRecreations.erase(cameraIndex);
    if (run != m_run || m_captureSessions.count(cameraIndex) != 0)
        return;
    const size_t position = static_cast<size_t>(cameraIndex);
    if (position >= m_connectionQueues.size())
        return;

    auto& session = m_captureSessions[cameraIndex];
    session = MakeCaptureSession(cameraIndex);
    session->StartRunning();

    // The camera's old network thread must have ended before its new one.
    WaitForStoppedQueues(cameraIndex);
    m_connectionQueues[position] = MakeConnectionQueue(cameraIndex);
}

void VyraSourceManager::WaitForStoppedQueues(int cameraIndex) {
    auto kept = m_stoppedQueues.begin();
    for (auto it = m_stoppedQueues.begin(); it != m_stoppedQueues.end(); ++it) {
        if ((*it)->GetCameraIndex() == cameraIndex)
            (*it)->WaitUntilFinished();
        else
            *kept++ = std::move(*it);
    }
    m_stoppedQueues.erase(kept, m_stoppedQueues.end());
}

}  // namespace vyra
