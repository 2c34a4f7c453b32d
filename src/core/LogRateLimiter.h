// Keeps one camera's system-log lines that a remote party can repeat at
// will (a viewer connecting, failing its login, going) from flooding the
// log: each kind of line is written at most maxLines times per window; the
// lines over that are counted, and one line "camera N: K more "kind" lines
// suppressed" reports them when the kind's next window begins or the
// limiter goes. Windows are measured on the injected clock and begin with
// a kind's first line.
//
// Safe from any thread; lines are written outside its lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace vyra {

class LogRateLimiter {
public:
    static constexpr int kMaxLines = 5;
    static constexpr std::chrono::seconds kWindow{60};

    // The clock must outlive the limiter.
    LogRateLimiter(int cameraIndex, const Clock& clock, int maxLines = kMaxLines,
                   std::chrono::seconds window = kWindow);
    // Reports what is still suppressed.
    ~LogRateLimiter();
    LogRateLimiter(const LogRateLimiter&) = delete;
    LogRateLimiter& operator=(const LogRateLimiter&) = delete;

    // Writes "camera N: text" at priority unless kind is over its limit.
    void Write(int priority, std::string_view kind, std::string_view text);

private:
    struct Kind {
        Clock::MonoTime windowStart{};
        int written = 0;
        int suppressed = 0;
        int priority = 0;
    };
    struct Line {
        int priority;
        std::string text;
    };

    Line SuppressedLine(const std::string& kind, const Kind& state) const;

    const int m_cameraIndex;
    const Clock& m_clock;
    const int m_maxLines;
    const std::chrono::seconds m_window;
    std::mutex m_mutex;
    std::map<std::string, Kind, std::less<>> m_kinds;
};

}  // namespace vyra
