// The camera's event recorder as its network thread drives it: one Tick per
// turn, and destruction finalises an event that is still open. Tests hand
// the thread recorders of their own; the viewer services exist only on the
// real one (Events). Used only on the camera's network thread.
#pragma once

namespace vyra {

class EventRecorder;

class CameraRecorder {
public:
    virtual ~CameraRecorder() = default;
    virtual void Tick() = 0;
    // The recorder behind the viewers' event requests; null when none.
    virtual EventRecorder* Events() { return nullptr; }
};

}  // namespace vyra
