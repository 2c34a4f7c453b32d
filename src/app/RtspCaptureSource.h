// An RTSP network camera ("Type" 1, "MJPEGType" 2) as a CaptureSource: an
// RTSPCaptureSession that the watchdog tick revives or marks offline itself.
// Threads: as CaptureSource (main thread); the session reads on its own queue.
#pragma once

#include "app/CaptureSource.h"
#include "capture/RTSPCaptureSession.h"

namespace vyra {

class RtspCaptureSource final : public CaptureSource {
public:
    RtspCaptureSource(int cameraIndex, MainQueue& mainQueue, const Clock& clock);

    Kind GetKind() const override { return Kind::kRtsp; }
    void Start() override;
    void Stop() override;
    Health Check() override;

    RTSPCaptureSession& Session() { return m_session; }

private:
    RTSPCaptureSession m_session;
};

}  // namespace vyra
