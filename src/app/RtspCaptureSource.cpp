/*
 * Passes start, stop and watchdog ticks on to the RTSP session it owns.
 */
#include "app/RtspCaptureSource.h"

namespace vyra {

RtspCaptureSource::RtspCaptureSource(int cameraIndex, MainQueue& mainQueue, const Clock& clock)
    : m_session(cameraIndex, mainQueue, clock) {}

void RtspCaptureSource::Start() {
    m_session.Start();
}

void RtspCaptureSource::Stop() {
    m_session.Stop();
}

CaptureSource::Health RtspCaptureSource::Check() {
    // Any revival happens inside this call, so a replacement is never requested.
    m_session.CheckStatus();
    return Health::kFine;
}

}  // namespace vyra
