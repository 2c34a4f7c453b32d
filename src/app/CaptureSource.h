// One camera's capture object as the orchestrator owns it: whatever feeds
// the frame hub and the live-state table for that camera (a local device,
// an RTSP stream, the test node's generated picture). Made by the
// CaptureSourceFactory from the camera's settings.
//
// Threads: created, started, checked, stopped and destroyed on the main
// thread; each kind delivers its samples on threads of its own.
#pragma once

namespace vyra {

class CaptureSource {
public:
    // Kinds the orchestrator tells apart: local sources stop before RTSP
    // ones, and only a local source is replaced when it goes quiet.
    enum class Kind { kLocal, kRtsp, kOther };
    // What the watchdog tick found.
    enum class Health { kFine, kReplace };

    virtual ~CaptureSource() = default;

    virtual Kind GetKind() const = 0;
    virtual void Start() = 0;
    // Asks the source to stop; returns without waiting for its readers.
    virtual void Stop() = 0;
    // The 10 s watchdog tick: the source may revive itself, or ask to be
    // replaced together with its camera's network thread.
    virtual Health Check() = 0;
};

}  // namespace vyra
