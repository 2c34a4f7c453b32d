// Starts and stops the whole camera machinery: for each served camera its
// capture object (a CaptureSource from the factory: a local device, an RTSP
// stream, ...) and its network thread (a ConnectionOperationQueue), beside
// them the event-trimming queue and a 10 s watchdog that restarts stalled
// local cameras and revives RTSP cameras. A camera without a viewer login
// or password is not started at all: it would be open to anyone.
//
// A camera never has two network threads at once: every cancelled queue is
// kept until its thread has finished, a new run begins only after all of the
// previous run's threads ended, and a camera's replacement thread only after
// its old one ended. Those waits are the only points where the main thread
// depends on others; network threads never wait for the main thread.
//
// Threads: main thread only (the injected MainQueue's), including the
// watchdog and the deferred re-creations, which run as timers on that queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/CaptureSource.h"
#include "platform/MainQueue.h"

namespace vyra {

class CaptureSource;
class CaptureSourceFactory;
class CloudUploadManager;
class ConnectionOperationQueue;
class EventTrimmingOperationQueue;
class NetworkParts;
class PXCaptureSession;
class RTSPCaptureSession;
class Timer;

class VyraSourceManager {
public:
    static constexpr std::chrono::seconds kWatchdogInterval{10};
    // The pause between a local camera's time-out and its new session.
    static constexpr std::chrono::seconds kRecreateDelay{5};

    // The orchestrator of the running Application (there must be one).
    static VyraSourceManager& SharedManager();

    // Everything it drives, injected. Capture objects come from captureKinds;
    // every network thread takes its parts from networkParts. The queue,
    // factory and cloud manager must outlive this object.
    VyraSourceManager(MainQueue& mainQueue, std::shared_ptr<NetworkParts> networkParts,
                      const CaptureSourceFactory& captureKinds,
                      CloudUploadManager& cloudUploadManager);
    // Stops and waits for every network thread.
    ~VyraSourceManager();
    VyraSourceManager(const VyraSourceManager&) = delete;
    VyraSourceManager& operator=(const VyraSourceManager&) = delete;

    // Stops whatever runs, waits for its network threads, then starts every
    // served camera afresh.
    void Start();
    // Stops every camera and drops the run's objects; returns without
    // waiting for the network threads.
    void Stop();
    // The watchdog tick: replaces timed-out local sessions (5 s later) and
    // lets each RTSP session check itself.
    void OnTimer();
    // Returns once every cancelled network thread has finished, and forgets
    // those queues; at once when there is none.
    void WaitForStoppedNetworkThreads();
    // Whether every cancelled network thread has finished; never waits.
    bool StoppedNetworkThreadsFinished() const;

    // Observers, for tests and the preferences view.
    bool IsRunning() const { return m_watchdogTimer != nullptr; }
    CaptureSource* Source(int cameraIndex) const;
    PXCaptureSession* CaptureSession(int cameraIndex) const;
    RTSPCaptureSession* RtspCaptureSession(int cameraIndex) const;
    // Camera indices with a local (RTSP) session, in order.
    std::vector<int> CaptureSessionIndices() const;
    std::vector<int> RtspCaptureSessionIndices() const;
    // Position i belongs to camera i; null for a camera that was not started.
    size_t ConnectionQueueCount() const { return m_connectionQueues.size(); }
    const ConnectionOperationQueue* ConnectionQueue(size_t position) const;
    // Cancelled queues not yet forgotten.
    size_t StoppedQueueCount() const { return m_stoppedQueues.size(); }
    bool HasEventTrimmingQueue() const { return m_eventTrimmingQueue != nullptr; }
    bool HasWatchdogTimer() const { return m_watchdogTimer != nullptr; }
    // Re-creations scheduled and not yet run.
    size_t PendingRecreationCount() const { return m_pendingRecreations.size(); }

    // Cameras served: the stored count, at most the system's 16.
    static int ServedCameraCount();
    // The text a camera that may not be served shows in its error line.
    static constexpr const char* kMissingLoginError =
        "Not started: the camera needs a viewer login and password";

private:
    using QueuePointer = std::shared_ptr<ConnectionOperationQueue>;

    std::vector<int> SourceIndices(CaptureSource::Kind kind) const;
    // Makes and starts the camera's capture object (none for a kind read on
    // the network thread); false, with the reason shown and logged, for a
    // camera without a viewer login or password, which gets no network
    // thread either.
    bool StartCapture(int cameraIndex);
    void StopSources(CaptureSource::Kind kind);
    QueuePointer MakeConnectionQueue(int cameraIndex) const;
    // Cancels the queue and keeps it until its thread has finished.
    void CancelQueue(const QueuePointer& queue);
    void ScheduleRecreation(int cameraIndex);
    void Recreate(int cameraIndex, uint64_t run);
    // Blocks until the cancelled queues of cameraIndex have finished, then
    // forgets them.
    void WaitForStoppedQueues(int cameraIndex);

    MainQueue& m_mainQueue;
    const std::shared_ptr<NetworkParts> m_networkParts;
    const CaptureSourceFactory& m_captureKinds;
    CloudUploadManager& m_cloudUploadManager;

    std::map<int, std::unique_ptr<CaptureSource>> m_sources;
    // A queue cancelled by the watchdog stays at its position until its
    // camera is re-created; it is then also in m_stoppedQueues.
    std::vector<QueuePointer> m_connectionQueues;
    std::vector<QueuePointer> m_stoppedQueues;
    std::unique_ptr<EventTrimmingOperationQueue> m_eventTrimmingQueue;
    std::unique_ptr<Timer> m_watchdogTimer;
    // Moves on at every stop, so a re-creation of an earlier run does nothing.
    uint64_t m_run = 0;
    // Camera index to its re-creation timer.
    std::map<int, MainQueue::TimerId> m_pendingRecreations;
};

}  // namespace vyra
