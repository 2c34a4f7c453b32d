// A camera's network thread: the one long-lived operation of the camera's
// ConnectionOperationQueue. It owns, for its whole run, the camera's
// connection manager and event recorder, and runs them turn after turn until
// it is cancelled; each turn waits once, in the manager's poll, until its
// next deadline or until something arrives (the camera's wake-up event
// covers frames, audio, settings changes and the stop). Teardown closes the sessions, then destroys
// the recorder (which finalises an open event), then the manager.
//
// Cancel (from any thread) never blocks; the turn under way finishes first.
// Everything the operation owns is touched only by its own thread.
#pragma once

#include <memory>

#include "platform/Operation.h"

namespace vyra {

class ConnectionManager;
class CameraRecorder;
class NetworkParts;

class ConnectionOperation : public Operation {
public:
    // parts must outlive the operation's run.
    ConnectionOperation(int cameraIndex, std::shared_ptr<NetworkParts> parts);

    int GetCameraIndex() const { return m_cameraIndex; }

protected:
    void Main() override;

private:
    const int m_cameraIndex;
    std::shared_ptr<NetworkParts> m_parts;
};

}  // namespace vyra
