#include "testnode/CameraFeed.h"

namespace vyra::test {

bool CameraFeed::UsesCaptureDevice(const CameraSettings& settings) {
    return settings.type == 0 && !settings.lastVideoID.empty();
}

CameraFeed::CameraFeed(int cameraIndex, int width, int height) {
    if (UsesCaptureDevice(CameraSettings(cameraIndex)))
        m_session = std::make_unique<PXCaptureSession>(cameraIndex);
    else
        m_feeder = std::make_unique<TestFeeder>(cameraIndex, width, height);
}

CameraFeed::~CameraFeed() {
    Stop();
}

void CameraFeed::Start() {
    if (m_session)
        m_session->StartRunning();
    else
        m_feeder->Start();
}

void CameraFeed::Stop() {
    if (m_session) {
        m_session->StopRunning();
        m_session->WaitUntilStartStopIdle();
    } else {
        m_feeder->Stop();
    }
}

}  // namespace vyra::test
