/*
 * Keeps the process-wide sink pointer in an atomic, which camera threads read without a lock.
 */
#include "events/EventCloudSink.h"

#include <atomic>

namespace vyra {

namespace {
std::atomic<EventCloudSink*> g_sink{nullptr};
}

void SetEventCloudSink(EventCloudSink* sink) {
    g_sink.store(sink);
}

EventCloudSink* GetEventCloudSink() {
    return g_sink.load();
}

}  // namespace vyra
