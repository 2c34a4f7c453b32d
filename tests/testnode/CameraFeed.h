// Where one camera of the test node gets its frames and sound: from a local
// capture device through PXCaptureSession when the camera is a local one
// with a stored video device ("Type" 0 and a "LastVideoID", such as
// "lavfi:testsrc2=size=640x480:rate=15" with "LastAudioID"
// "lavfi:sine=frequency=440" or "No Audio"); from nowhere here for an HTTP
// network camera ("Type" 1), whose readers run on its network thread; from
// an RTSPCaptureSession for an RTSP camera ("MJPEGType" 2), checked every
// 10 s as the application's watchdog does; else from the node's own
// TestFeeder. Construction, Start and Stop come from the test node's main
// thread, which runs the main queue.
#pragma once

#include <memory>

#include "capture/PXCaptureSession.h"
#include "capture/RTSPCaptureSession.h"
#include "core/CameraSettings.h"
#include "platform/Timer.h"
#include "testnode/TestFeeder.h"

namespace vyra::test {

class CameraFeed {
public:
    enum class Source {
        kCaptureDevice,
        kNetworkThread,  // an HTTP camera, read by its connection manager
        kRtspSession,
        kTestFeeder,
    };
    static Source SourceOf(const CameraSettings& settings);

    // Reads the camera's settings; width and height size the test pattern.
    CameraFeed(int cameraIndex, int width, int height);
    // Stops.
    ~CameraFeed();
    CameraFeed(const CameraFeed&) = delete;
    CameraFeed& operator=(const CameraFeed&) = delete;

    bool CapturesFromDevice() const { return m_session != nullptr; }

    void Start();
    // Returns once nothing more reaches the camera.
    void Stop();

private:
    std::unique_ptr<PXCaptureSession> m_session;
    std::unique_ptr<RTSPCaptureSession> m_rtsp;
    std::unique_ptr<Timer> m_rtspWatchdog;
    std::unique_ptr<TestFeeder> m_feeder;
};

}  // namespace vyra::test
