#include "testnode/CameraFeed.h"

namespace vyra::test {

CameraFeed::Source CameraFeed::SourceOf(const CameraSettings& settings) {
    if (settings.type == 0 && !settings.lastVideoID.empty())
        return Source::kCaptureDevice;
    if (settings.type == 1 && settings.mjpegType != 2)
        return Source::kNetworkThread;
    return Source::kTestFeeder;
}

CameraFeed::CameraFeed(int cameraIndex, int width, int height) {
    switch (SourceOf(CameraSettings(cameraIndex))) {
        case Source::kCaptureDevice:
            m_session = std::make_unique<PXCaptureSession>(cameraIndex);
            break;
        case Source::kNetworkThread:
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
    if (m_session)
        m_session->StartRunning();
    else if (m_feeder)
        m_feeder->Start();
}

void CameraFeed::Stop() {
    if (m_session) {
        m_session->StopRunning();
        m_session->WaitUntilStartStopIdle();
    } else if (m_feeder) {
        m_feeder->Stop();
    }
}

}  // namespace vyra::test
