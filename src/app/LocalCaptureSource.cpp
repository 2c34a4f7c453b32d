/*
 * Forwards the orchestrator's calls to the capture session it owns.
 */
#include "app/LocalCaptureSource.h"

namespace vyra {

LocalCaptureSource::LocalCaptureSource(int cameraIndex, const CaptureDeviceCatalog& catalog,
                                       const Clock& clock)
    : m_session(cameraIndex, catalog, clock) {}

void LocalCaptureSource::Start() {
    m_session.StartRunning();
}

void LocalCaptureSource::Stop() {
    m_session.StopRunning();
}

CaptureSource::Health LocalCaptureSource::Check() {
    // Nothing is restarted here; the caller has to act on kReplace.
    return m_session.TimedOut() ? Health::kReplace : Health::kFine;
}

}  // namespace vyra
