// The core's debug log entry points. Log output is off: LogMessage and
// LogTrace write nothing, so call sites may stay in hot paths. FormatLogMessage
// and WriteLogLine serve a log that does write, through the system log; they
// never receive passwords, hashes, keys, tokens or URLs with credentials.
// Safe from any thread.
#pragma once

#include <cstdarg>
#include <string>

namespace vyra {

// level 0..5 (4 for most call sites, 5 for fine traces); writes nothing.
void LogMessage(const char* message, int level);
// Formats printf-style (FormatLogText) and hands the text to LogMessage.
void LogMessageFormat(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Traces of the viewer session and the proxy client; writes nothing.
void LogTrace(const char* message);

// Texts longer than this are replaced by kLogTooLargeText.
inline constexpr size_t kMaxLogTextLength = 1048576;
inline constexpr const char* kLogTooLargeText = "L::ogV ERROR: Input too large for output";

// The text FormatLogMessage writes: printf-style formatting (a 256-byte
// stack buffer for short texts, a heap buffer of the needed size for longer
// ones), with the size rule above. Empty when the format cannot be applied.
std::string FormatLogText(const char* format, va_list args);
// The same from the arguments themselves.
std::string FormatLogTextOf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats printf-style and writes the text as one line.
void FormatLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes text as one line to the system log at debug priority.
void WriteLogLine(const char* text);

}  // namespace vyra
