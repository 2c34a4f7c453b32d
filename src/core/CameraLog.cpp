#include "core/CameraLog.h"

#include "core/Utf8Text.h"
#include "platform/SystemLog.h"

namespace vyra {

void CameraLog::Write(int priority, int cameraIndex, std::string_view text) {
    SystemLog::Write(priority, Line(cameraIndex, text));
}

std::string CameraLog::Line(int cameraIndex, std::string_view text) {
    std::string line = "camera " + std::to_string(cameraIndex) + ": ";
    line.append(text);
    return line;
}

std::string CameraLog::OneLine(std::string_view text, size_t maxBytes) {
    std::string line =
        text.size() > maxBytes ? Utf8PrefixBytes(text, maxBytes) + "..." : std::string(text);
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            c = ' ';
    }
    return line;
}

}  // namespace vyra
