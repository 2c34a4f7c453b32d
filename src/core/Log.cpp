#include "core/Log.h"

#include <syslog.h>

#include <cstdio>

#include "platform/SystemLog.h"

namespace vyra {

void LogMessage(const char* /*message*/, int /*level*/) {}

void LogTrace(const char* /*message*/) {}

std::string FormatLogText(const char* format, va_list args) {
    if (format == nullptr)
        return {};
    char shortText[256];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(shortText, sizeof shortText, format, args);
    std::string text;
    if (needed < 0) {
        // An encoding error: nothing sensible to write.
    } else if (static_cast<size_t>(needed) > kMaxLogTextLength) {
        text = kLogTooLargeText;
    } else if (static_cast<size_t>(needed) < sizeof shortText) {
        text.assign(shortText, static_cast<size_t>(needed));
    } else {
        text.resize(static_cast<size_t>(needed));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

std::string FormatLogTextOf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLogText(format, args);
    va_end(args);
    return text;
}

void LogMessageFormat(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatLogText(format, args);
    va_end(args);
    LogMessage(text.c_str(), level);
}

void FormatLogMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatLogText(format, args);
    va_end(args);
    WriteLogLine(text.c_str());
}

void WriteLogLine(const char* text) {
    if (text == nullptr)
        return;
    SystemLog::Write(LOG_DEBUG, text);
}

}  // namespace vyra
