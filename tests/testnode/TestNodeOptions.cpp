#include "testnode/TestNodeOptions.h"

#include <cstdint>

#include "media/PixelBuffer.h"

namespace vyra::test {

namespace {

// A side in decimal digits only, at most kMaxSide; nullopt otherwise.
std::optional<int> ParseSide(const std::string& text) {
    // Five digits are enough for 16384 and keep the value at 99999 or less, so it cannot overflow
    // an int.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > PixelBuffer::kMaxSide)
        return std::nullopt;
    return value;
}

bool ParseSize(const std::string& text, int& width, int& height) {
    // Splits at the first x, so 640x480x2 leaves 480x2 as the height, which ParseSide refuses.
    const size_t cross = text.find('x');
    if (cross == std::string::npos)
        return false;
    const std::optional<int> w = ParseSide(text.substr(0, cross));
    const std::optional<int> h = ParseSide(text.substr(cross + 1));
    // 4:2:0 needs even sides.
    if (!w || !h || *w < 2 || *h < 2 || *w % 2 != 0 || *h % 2 != 0)
        return false;
    // Two allowed sides can still make too many pixels: 16384x16384 is 268435456.
    if (int64_t{*w} * *h > PixelBuffer::kMaxPixels)
        return false;
    width = *w;
    height = *h;
    return true;
}

}  // namespace

std::optional<TestNodeOptions> TestNodeOptions::Parse(const std::vector<std::string>& arguments,
                                                      std::string& error) {
    TestNodeOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--size") {
            if (i + 1 == arguments.size()) {
                error = "--size needs WxH";
                return std::nullopt;
            }
            if (!ParseSize(arguments[++i], options.width, options.height)) {
                error = "--size wants even sides from 2 to 16384, at most 64 Mpx: " + arguments[i];
                return std::nullopt;
            }
        } else if (argument == "--ca-file" || argument == "--log") {
            if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
                error = argument + " needs a file";
                return std::nullopt;
            }
            (argument == "--log" ? options.logFile : options.caFile) = arguments[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            error = "unknown option " + argument;
            return std::nullopt;
        } else if (argument.empty()) {
            error = "empty defaults file path";
            return std::nullopt;
        } else if (options.defaultsFile) {
            error = "more than one defaults file";
            return std::nullopt;
        } else {
            options.defaultsFile = argument;
        }
    }
    return options;
}

}  // namespace vyra::test
