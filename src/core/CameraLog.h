// Operational lines about one camera in the system log, in the one form all
// subsystems use: "camera N: " and the text, e.g. "camera 2: viewer
// 127.0.0.1:40000 connected". Callers never pass passwords, hashes, keys,
// tokens or URLs with credentials; text from outside (a server's reply)
// goes through OneLine first. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyra {

class CameraLog {
public:
    // Longest piece of outside text a line carries, in bytes.
    static constexpr size_t kMaxOutsideText = 200;

    static void Write(int priority, int cameraIndex, std::string_view text);
    static std::string Line(int cameraIndex, std::string_view text);
    // Outside text made fit for one log line: every control character
    // (line breaks among them) becomes a space, and a text longer than
    // maxBytes is cut on a UTF-8 boundary and ends in "...".
    static std::string OneLine(std::string_view text, size_t maxBytes = kMaxOutsideText);
};

}  // namespace vyra
