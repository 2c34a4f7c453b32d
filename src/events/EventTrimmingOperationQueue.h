// Keeps every camera's events folder under its size limit in the background:
// camera 0 is trimmed as soon as the queue is made, then each next camera
// (cycling) 300 s after the previous trim finished, until the queue is
// cancelled or destroyed. The application makes a new queue each time the
// cameras start and cancels it when they stop; a trim that finishes after
// that starts no new cycle.
// Threads: made, cancelled and destroyed on the main thread (cancel is safe
// from any thread and never blocks; destruction waits for a running trim to
// finish its file walk). Trims run on the queue's own worker thread at low
// priority; the 300 s timer runs on the given MainQueue, measured on its
// clock, which must outlive this queue.
#pragma once

#include <chrono>
#include <memory>

#include "platform/MainQueue.h"

namespace vyra {

class EventTrimmingOperationQueue {
public:
    static constexpr std::chrono::seconds kTrimInterval{300};

    // numCameras is the number of cameras when the cameras start; none trims
    // nothing.
    explicit EventTrimmingOperationQueue(int numCameras,
                                         MainQueue& mainQueue = MainQueue::Shared());
    ~EventTrimmingOperationQueue();
    EventTrimmingOperationQueue(const EventTrimmingOperationQueue&) = delete;
    EventTrimmingOperationQueue& operator=(const EventTrimmingOperationQueue&) = delete;

    // Ends the cycle: the pending timer never fires, a waiting trim is
    // skipped, a running one finishes its walk and schedules nothing.
    void CancelAllOperations();

private:
    struct State;

    static void TrimNextCamera(const std::shared_ptr<State>& state);
    // On the main thread, once the trim of cameraIndex has finished.
    static void ScheduleNextTrim(const std::weak_ptr<State>& weakState, int cameraIndex);

    std::shared_ptr<State> m_state;
};

}  // namespace vyra
