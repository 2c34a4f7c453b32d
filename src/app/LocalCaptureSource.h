// A local capture device (camera "Type" 0) as a CaptureSource: a
// PXCaptureSession, replaced by the watchdog once it has gone quiet for 30 s.
// Threads: as CaptureSource (main thread); the session delivers on its own.
#pragma once

#include <memory>

#include "app/CaptureSource.h"
#include "capture/PXCaptureSession.h"

namespace vyra {

class LocalCaptureSource final : public CaptureSource {
public:
    LocalCaptureSource(int cameraIndex, const CaptureDeviceCatalog& catalog, const Clock& clock);

    Kind GetKind() const override { return Kind::kLocal; }
    void Start() override;
    void Stop() override;
    Health Check() override;

    PXCaptureSession& Session() { return m_session; }

private:
    PXCaptureSession m_session;
};

}  // namespace vyra
