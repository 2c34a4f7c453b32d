/*
 * Picks a camera's capture path from its settings once, in the constructor, and then drives
 * whichever object that choice created. At most one of m_session, m_rtsp and m_feeder is set, and
 * Start and Stop branch on which one it is. For an HTTP camera none is set, so both do nothing.
 */
#include "testnode/CameraFeed.h"

namespace vyra::test {

CameraFeed::Source CameraFeed::SourceOf(const CameraSettings& settings) {
    if (settings.type == 0 && !settings.lastVideoID.empty())
        return Source::kCaptureDevice;
    if (settings.type == 1)
        return settings.mjpegType == 2 ? Source::kRtspSession : Source::kNetworkThread;
    return Source::kTestFeeder;
}

CameraFeed::CameraFeed(int cameraIndex, int width, int height) {
    switch (SourceOf(CameraSettings(cameraIndex))) {
        case Source::kCaptureDevice:
            m_session = std::make_unique<PXCaptureSession>(cameraIndex);
            break;
        case Source::kNetworkThread:
            break;
        case Source::kRtspSession:
            m_rtsp = std::make_unique<RTSPCaptureSession>(cameraIndex);
            break;
        case Source::kTestFeeder:
            m_feeder = std::make_unique<TestFeeder>(cameraIndex, width, height);
            break;
    }
}

CameraFeed::~CameraFeed() {
    Stop();
}

void CameraFeed::Start() {
    if (m_session) {
        m_session->StartRunning();
    } else if (m_rtsp) {
        m_rtsp->Start();
        m_rtspWatchdog = Timer::Schedule(MainQueue::Shared(), std::chrono::seconds(10), true,
                                         [session = m_rtsp.get()] { session->CheckStatus(); });
    } else if (m_feeder) {
        m_feeder->Start();
    }
}

void CameraFeed::Stop() {
    if (m_session) {
        m_session->StopRunning();
        m_session->WaitUntilStartStopIdle();
    } else if (m_rtsp) {
        // The watchdog's callback holds a raw pointer to the session, so the timer goes first;
        // otherwise a check could still be scheduled against a session that is being stopped.
        m_rtspWatchdog.reset();
        m_rtsp->Stop();
        m_rtsp->WaitUntilIdle();
    } else if (m_feeder) {
        m_feeder->Stop();
    }
}

}  // namespace vyra::test
