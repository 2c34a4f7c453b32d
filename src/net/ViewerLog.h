// The system-log lines of one camera's viewer sessions: "camera 2: viewer
// 127.0.0.1:40000 connected" (or "connected over a relay"), "logged in",
// "refused (wrong login)" and "disconnected". A viewer can repeat each of
// them at will, so every kind goes through the camera's rate limiter. The
// viewer is named by its address only; the lines never carry its login, the
// account hashes, the session key or a relay token.
//
// Owned by the camera's connection manager; used on its network thread.
#pragma once

#include "core/Host.h"
#include "core/LogRateLimiter.h"
#include "platform/Clock.h"

namespace vyra {

class ViewerLog {
public:
    ViewerLog(int cameraIndex, const Clock& clock);

    void Connected(const Host& viewer, bool overRelay);
    void LoggedIn(const Host& viewer);
    void Refused(const Host& viewer);
    void Disconnected(const Host& viewer);

private:
    void Write(int priority, const char* kind, const Host& viewer, const char* what);

    LogRateLimiter m_limiter;
};

}  // namespace vyra
