// The camera's event recorder as its network thread drives it: one Tick per
// turn, and destruction finalises an event that is still open. Until event
// recording is configured, NetworkParts hands out one that does nothing.
// Used only on the camera's network thread.
#pragma once

namespace vyra {

class CameraRecorder {
public:
    virtual ~CameraRecorder() = default;
    virtual void Tick() = 0;
};

}  // namespace vyra
