#include "events/EventTrimmingOperationQueue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

#include "events/EventTrimmingOperation.h"
#include "platform/OperationQueue.h"
#include "platform/Timer.h"

namespace vyra {
namespace {

constexpr int kBackgroundNice = 19;

}  // namespace

struct EventTrimmingOperationQueue::State {
    State(int count, MainQueue& queue) : numCameras(count), mainQueue(queue) {}

    const int numCameras;
    MainQueue& mainQueue;

    std::mutex mutex;
    // Set once, by cancel or destruction; checked by everything that would
    // continue the cycle, so a completion that arrives late is dropped.
    bool cancelled = false;
    int nextCameraIndex = 0;
    std::unique_ptr<Timer> timer;

    // Last, so its worker is joined before the rest goes.
    OperationQueue operations{"EventTrimming"};
};

EventTrimmingOperationQueue::EventTrimmingOperationQueue(int numCameras, MainQueue& mainQueue)
    : m_state(std::make_shared<State>(numCameras, mainQueue)) {
    if (numCameras <= 0)
        return;
    // Trimming is background work: its thread yields the CPU to everything
    // else of the process (the nice value is per thread on Linux).
    m_state->operations.AddBlock([](Operation&) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
    });
    TrimNextCamera(m_state);
}

EventTrimmingOperationQueue::~EventTrimmingOperationQueue() {
    CancelAllOperations();
}

void EventTrimmingOperationQueue::CancelAllOperations() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->cancelled = true;
        m_state->timer.reset();  // invalidates it
    }
    m_state->operations.CancelAllOperations();
}

void EventTrimmingOperationQueue::TrimNextCamera(const std::shared_ptr<State>& state) {
    std::lock_guard lock(state->mutex);
    if (state->cancelled)
        return;
    const int cameraIndex = state->nextCameraIndex;
    auto operation = std::make_shared<EventTrimmingOperation>(cameraIndex);
    // The completion runs on the worker and only posts: it must never hold
    // the state, or the worker could end up destroying its own queue.
    MainQueue* mainQueue = &state->mainQueue;
    std::weak_ptr<State> weakState = state;
    const EventTrimmingOperation* self = operation.get();
    operation->SetCompletion([mainQueue, weakState, self, cameraIndex] {
        if (self->IsCancelled())
            return;
        mainQueue->Post([weakState, cameraIndex] { ScheduleNextTrim(weakState, cameraIndex); });
    });
    state->operations.AddOperation(std::move(operation));
}

void EventTrimmingOperationQueue::ScheduleNextTrim(const std::weak_ptr<State>& weakState,
                                                   int cameraIndex) {
    const std::shared_ptr<State> state = weakState.lock();
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    if (state->cancelled)
        return;
    state->nextCameraIndex = (cameraIndex + 1) % state->numCameras;
    state->timer.reset();
    state->timer = Timer::Schedule(state->mainQueue, kTrimInterval, false, [weakState] {
        if (const std::shared_ptr<State> current = weakState.lock())
            TrimNextCamera(current);
    });
}

}  // namespace vyra
