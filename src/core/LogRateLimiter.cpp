#include "core/LogRateLimiter.h"

#include "core/CameraLog.h"
#include "platform/SystemLog.h"

namespace vyra {

LogRateLimiter::LogRateLimiter(int cameraIndex, const Clock& clock, int maxLines,
                               std::chrono::seconds window)
    : m_cameraIndex(cameraIndex), m_clock(clock), m_maxLines(maxLines), m_window(window) {}

LogRateLimiter::~LogRateLimiter() {
    for (const auto& [kind, state] : m_kinds) {
        if (state.suppressed > 0) {
            const Line line = SuppressedLine(kind, state);
            SystemLog::Write(line.priority, line.text);
        }
    }
}

LogRateLimiter::Line LogRateLimiter::SuppressedLine(const std::string& kind,
                                                    const Kind& state) const {
    return {state.priority,
            CameraLog::Line(m_cameraIndex, std::to_string(state.suppressed) + " more \"" + kind +
                                               "\" lines suppressed")};
}

void LogRateLimiter::Write(int priority, std::string_view kind, std::string_view text) {
    const Clock::MonoTime now = m_clock.Monotonic();
    std::vector<Line> lines;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_kinds.find(kind);
        if (found == m_kinds.end())
            found = m_kinds.emplace(std::string(kind), Kind{now, 0, 0, priority}).first;
        Kind& state = found->second;
        if (now - state.windowStart >= m_window) {
            if (state.suppressed > 0)
                lines.push_back(SuppressedLine(found->first, state));
            state = Kind{now, 0, 0, priority};
        }
        if (state.written < m_maxLines) {
            ++state.written;
            lines.push_back({priority, CameraLog::Line(m_cameraIndex, text)});
        } else {
            ++state.suppressed;
        }
    }
    for (const Line& line : lines) SystemLog::Write(line.priority, line.text);
}

}  // namespace vyra
