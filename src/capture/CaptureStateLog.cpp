#include "capture/CaptureStateLog.h"

#include <syslog.h>

#include <utility>

#include "core/CameraLog.h"

namespace vyra {

CaptureStateLog::CaptureStateLog(int cameraIndex, std::string what)
    : m_cameraIndex(cameraIndex), m_what(std::move(what)) {}

void CaptureStateLog::Opened() {
    const bool back = m_state.exchange(kOpen) == kLost;
    CameraLog::Write(LOG_NOTICE, m_cameraIndex, m_what + (back ? " back" : " opened"));
}

void CaptureStateLog::Lost(std::string_view reason) {
    int open = kOpen;
    if (!m_state.compare_exchange_strong(open, kLost))
        return;
    CameraLog::Write(LOG_WARNING, m_cameraIndex,
                     m_what + " lost (" + CameraLog::OneLine(reason) + ")");
}

}  // namespace vyra
