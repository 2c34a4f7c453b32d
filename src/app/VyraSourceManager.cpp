/*
 * Runs the capture objects and network threads of the served cameras, one run at a time. Start
 * makes the capture objects through StartCapture, then the connection queues, the trimming queue
 * and the watchdog timer, whose presence is what IsRunning reports. OnTimer drops a source that
 * asks for replacement, and Recreate later fills its place. m_sources is keyed by camera index,
 * while m_connectionQueues uses the index as position. Cancelled queues pass through CancelQueue
 * into m_stoppedQueues, and a wait on their threads releases them.
 */
#include "app/VyraSourceManager.h"

#include <syslog.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app/Application.h"
#include "app/CaptureSourceFactory.h"
#include "app/LocalCaptureSource.h"
#include "app/RtspCaptureSource.h"
#include "cloud/CloudUploadManager.h"
#include "core/CameraLog.h"
#include "core/CameraSettings.h"
#include "events/EventTrimmingOperationQueue.h"
#include "media/CameraStatusTable.h"
#include "net/ConnectionOperationQueue.h"
#include "net/NetworkParts.h"
#include "platform/SystemLog.h"
#include "platform/Timer.h"

namespace vyra {

namespace {

bool HasViewerCredentials(const CameraSettings& settings) {
    return !settings.login.empty() && !settings.password.empty();
}

}  // namespace

VyraSourceManager& VyraSourceManager::SharedManager() {
    return Application::Current().Sources();
}

VyraSourceManager::VyraSourceManager(MainQueue& mainQueue,
                                     std::shared_ptr<NetworkParts> networkParts,
                                     const CaptureSourceFactory& captureKinds,
                                     CloudUploadManager& cloudUploadManager)
    : m_mainQueue(mainQueue),
      m_networkParts(std::move(networkParts)),
      m_captureKinds(captureKinds),
      m_cloudUploadManager(cloudUploadManager) {}

// Stop only cancels the network threads; the second call blocks until they have ended.
VyraSourceManager::~VyraSourceManager() {
    Stop();
    WaitForStoppedNetworkThreads();
}

int VyraSourceManager::ServedCameraCount() {
    // With the maximum of 16, a stored 20 gives 16 and -1 gives 0. Start relies on this when it
    // casts the count to size_t.
    return std::clamp(CameraSettings::NumCameras(), 0, CameraSettings::kMaxCameras);
}

void VyraSourceManager::Start() {
    Stop();
    WaitForStoppedNetworkThreads();

    // The member is a reference to an injected object, so this calls that object's own reset and
    // does not release it.
    m_cloudUploadManager.reset();
    CameraStatusTable::ClearCloudUploadErrors();

    // Read once, so that both loops and the trimming queue use the same count even if the stored
    // one changes.
    const int count = ServedCameraCount();
    std::vector<bool> served(static_cast<size_t>(count), false);
    // Every capture object exists before the first network thread starts.
    for (int index = 0; index < count; ++index) served[static_cast<size_t>(index)] = StartCapture(index);
    m_connectionQueues.reserve(static_cast<size_t>(count));
    // An unserved camera gets a null entry to keep position equal to index: with served {true,
    // false, true}, camera 2 still finds its queue at position 2.
    for (int index = 0; index < count; ++index)
        m_connectionQueues.push_back(served[static_cast<size_t>(index)] ? MakeConnectionQueue(index)
                                                                        : nullptr);

    m_eventTrimmingQueue = std::make_unique<EventTrimmingOperationQueue>(count, m_mainQueue);
    // The callback holds a bare this, so the timer must not outlive the manager; Stop, which the
    // destructor calls, destroys it.
    m_watchdogTimer = Timer::Schedule(m_mainQueue, kWatchdogInterval, true, [this] { OnTimer(); });
    SystemLog::Write(LOG_INFO, "sources started: " + std::to_string(std::count(
                                                         served.begin(), served.end(), true)) +
                                   " of " + std::to_string(count) + " cameras");
}

void VyraSourceManager::Stop() {
    // Taken before the timer is reset, because IsRunning looks at that timer. Stopping an idle
    // manager, as the first Start does, then logs nothing.
    const bool wasRunning = IsRunning();
    // A re-creation still to come belongs to this run.
    ++m_run;
    for (const auto& [index, timer] : m_pendingRecreations) m_mainQueue.CancelTimer(timer);
    m_pendingRecreations.clear();

    m_watchdogTimer.reset();

    // Local devices first, then the RTSP streams, then whatever else; their
    // readers were told to stop, destruction joins them.
    StopSources(CaptureSource::Kind::kLocal);
    StopSources(CaptureSource::Kind::kRtsp);
    StopSources(CaptureSource::Kind::kOther);

    // Clearing the vector afterwards does not lose a running thread's queue, since m_stoppedQueues
    // shares ownership of it.
    for (const QueuePointer& queue : m_connectionQueues) CancelQueue(queue);
    m_connectionQueues.clear();

    if (m_eventTrimmingQueue) {
        m_eventTrimmingQueue->CancelAllOperations();
        m_eventTrimmingQueue.reset();
    }
    if (wasRunning)
        SystemLog::Write(LOG_INFO, "sources stopped");
}

void VyraSourceManager::StopSources(CaptureSource::Kind kind) {
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        if (it->second->GetKind() != kind) {
            ++it;
            continue;
        }
        it->second->Stop();
        // erase returns the next valid iterator, so the loop advances by itself only past entries
        // it keeps.
        it = m_sources.erase(it);
    }
}

void VyraSourceManager::OnTimer() {
    // Indices are collected first, because erasing from m_sources inside the range-for would
    // invalidate its iterator.
    std::vector<int> replaced;
    for (const auto& [index, source] : m_sources) {
        if (source->Check() == CaptureSource::Health::kReplace)
            replaced.push_back(index);
    }
    for (const int index : replaced) {
        // The lookup cannot miss: each index was just read from the map, whose keys are unique.
        auto found = m_sources.find(index);
        found->second->Stop();
        m_sources.erase(found);
        // The cancelled queue keeps its position until the re-creation.
        if (static_cast<size_t>(index) < m_connectionQueues.size())
            CancelQueue(m_connectionQueues[static_cast<size_t>(index)]);
        CameraLog::Write(LOG_WARNING, index, "capture silent for 30 s, restarting it");
        ScheduleRecreation(index);
    }
}

void VyraSourceManager::WaitForStoppedNetworkThreads() {
    for (const QueuePointer& queue : m_stoppedQueues) queue->WaitUntilFinished();
    m_stoppedQueues.clear();
}

bool VyraSourceManager::StoppedNetworkThreadsFinished() const {
    return std::all_of(m_stoppedQueues.begin(), m_stoppedQueues.end(),
                       [](const QueuePointer& queue) { return queue->IsFinished(); });
}

CaptureSource* VyraSourceManager::Source(int cameraIndex) const {
    const auto found = m_sources.find(cameraIndex);
    return found == m_sources.end() ? nullptr : found->second.get();
}

PXCaptureSession* VyraSourceManager::CaptureSession(int cameraIndex) const {
    // dynamic_cast passes a null pointer through, so a camera without a source and one of another
    // kind both give null.
    auto* local = dynamic_cast<LocalCaptureSource*>(Source(cameraIndex));
    return local ? &local->Session() : nullptr;
}

RTSPCaptureSession* VyraSourceManager::RtspCaptureSession(int cameraIndex) const {
    auto* rtsp = dynamic_cast<RtspCaptureSource*>(Source(cameraIndex));
    return rtsp ? &rtsp->Session() : nullptr;
}

std::vector<int> VyraSourceManager::SourceIndices(CaptureSource::Kind kind) const {
    // Filled in ascending order, because the map iterates by key.
    std::vector<int> indices;
    for (const auto& [index, source] : m_sources) {
        if (source->GetKind() == kind)
            indices.push_back(index);
    }
    return indices;
}

std::vector<int> VyraSourceManager::CaptureSessionIndices() const {
    return SourceIndices(CaptureSource::Kind::kLocal);
}

std::vector<int> VyraSourceManager::RtspCaptureSessionIndices() const {
    return SourceIndices(CaptureSource::Kind::kRtsp);
}

const ConnectionOperationQueue* VyraSourceManager::ConnectionQueue(size_t position) const {
    // Null stands for a position out of range as well as for a camera without a network thread.
    return position < m_connectionQueues.size() ? m_connectionQueues[position].get() : nullptr;
}

VyraSourceManager::QueuePointer VyraSourceManager::MakeConnectionQueue(int cameraIndex) const {
    return std::make_shared<ConnectionOperationQueue>(cameraIndex, m_networkParts);
}

void VyraSourceManager::CancelQueue(const QueuePointer& queue) {
    if (!queue)
        return;
    // A queue can arrive here twice, first from the watchdog and then from Stop, so the
    // cancellation may be repeated on it.
    queue->CancelAllOperations();
    // A queue the watchdog cancelled is already kept.
    if (std::find(m_stoppedQueues.begin(), m_stoppedQueues.end(), queue) == m_stoppedQueues.end())
        m_stoppedQueues.push_back(queue);
}

void VyraSourceManager::ScheduleRecreation(int cameraIndex) {
    if (m_pendingRecreations.count(cameraIndex) != 0)
        return;
    // Copied into the callback so that Recreate can compare runs: scheduled when m_run is 3, it
    // finds 4 after one Stop and returns.
    const uint64_t run = m_run;
    const MainQueue::TimerId timer =
        m_mainQueue.ScheduleTimer(m_mainQueue.GetClock().Monotonic() + kRecreateDelay,
                                  [this, cameraIndex, run] { Recreate(cameraIndex, run); });
    m_pendingRecreations[cameraIndex] = timer;
}

void VyraSourceManager::Recreate(int cameraIndex, uint64_t run) {
    // The timer has fired, and an entry left behind would make ScheduleRecreation ignore this
    // camera's next restart.
    m_pendingRecreations.erase(cameraIndex);
    if (run != m_run || m_sources.count(cameraIndex) != 0)
        return;
    const size_t position = static_cast<size_t>(cameraIndex);
    if (position >= m_connectionQueues.size())
        return;

    // The camera's settings may have changed meanwhile: it gets whatever
    // kind they now name, and nothing when it lost its viewer credentials.
    const bool served = StartCapture(cameraIndex);

    // The camera's old network thread must have ended before its new one.
    WaitForStoppedQueues(cameraIndex);
    m_connectionQueues[position] = served ? MakeConnectionQueue(cameraIndex) : nullptr;
}

bool VyraSourceManager::StartCapture(int cameraIndex) {
    const CameraSettings settings(cameraIndex);
    // Tested before the factory is asked, so no capture object is made; the false result makes
    // both callers store a null queue.
    if (!HasViewerCredentials(settings)) {
        CameraStatusTable::SetNetworkCameraError(cameraIndex, kMissingLoginError);
        CameraLog::Write(LOG_WARNING, cameraIndex, "not started: no viewer login or password");
        return false;
    }
    // A null from the factory still ends in true: the camera gets a network thread but no entry in
    // m_sources, so the watchdog does not check it.
    if (std::unique_ptr<CaptureSource> source = m_captureKinds.Make(cameraIndex, settings)) {
        // Stored before it is started.
        CaptureSource& started = *(m_sources[cameraIndex] = std::move(source));
        started.Start();
    }
    return true;
}

void VyraSourceManager::WaitForStoppedQueues(int cameraIndex) {
    // Compacts in place: other cameras' queues shift forward to kept, matching ones are waited for
    // and left behind. For queues of cameras 1, 2, 1 and cameraIndex 1, camera 2's queue moves to
    // slot 0 and erase drops the other two slots. A leading queue that stays is moved onto itself,
    // which shared_ptr allows.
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
