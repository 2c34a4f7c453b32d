#include "net/ViewerLog.h"

#include <syslog.h>

#include <string>

namespace vyra {

ViewerLog::ViewerLog(int cameraIndex, const Clock& clock) : m_limiter(cameraIndex, clock) {}

void ViewerLog::Connected(const Host& viewer, bool overRelay) {
    Write(LOG_INFO, "viewer connected", viewer, overRelay ? "connected over a relay" : "connected");
}

void ViewerLog::LoggedIn(const Host& viewer) {
    Write(LOG_INFO, "viewer logged in", viewer, "logged in");
}

void ViewerLog::Refused(const Host& viewer) {
    Write(LOG_WARNING, "viewer refused", viewer, "refused (wrong login)");
}

void ViewerLog::Disconnected(const Host& viewer) {
    Write(LOG_INFO, "viewer disconnected", viewer, "disconnected");
}

void ViewerLog::Write(int priority, const char* kind, const Host& viewer, const char* what) {
    m_limiter.Write(priority, kind, "viewer " + viewer.GetPublicAddress().ToString() + " " + what);
}

}  // namespace vyra
