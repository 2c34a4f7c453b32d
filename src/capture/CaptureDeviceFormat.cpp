/*
 * Tests wanted frame rates against a format's ranges, picks the frame duration nearest to one, and
 * turns the format into log text. Rates and durations are reciprocals, so a range's highest rate
 * comes from its shortest duration; both searches read rates through the FrameRateRange accessors,
 * which do that swap. A rate that matches and a duration that is picked are reported to
 * PXAnalytics, while the text functions just build strings.
 */
#include "capture/CaptureDeviceFormat.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/PXAnalytics.h"

namespace vyra {

double CaptureDeviceFormat::FrameDuration::Seconds() const {
    if (denominator == 0)
        return 0.0;
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

double CaptureDeviceFormat::FrameDuration::FrameRate() const {
    if (numerator == 0)
        return 0.0;
    return static_cast<double>(denominator) / static_cast<double>(numerator);
}

// The ends are compared without tolerance: a range whose shortest duration is 1001/30000 ends near
// 29.97, so it refuses 30.0.
bool CaptureDeviceFormat::supportsFrameRate(double rate) const {
    for (const FrameRateRange& range : videoSupportedFrameRateRanges) {
        if (range.minFrameRate() <= rate && rate <= range.maxFrameRate()) {
            PXAnalytics::logSupportedFrameRate(rate);
            return true;
        }
    }
    return false;
}

CaptureDeviceFormat::FrameDuration CaptureDeviceFormat::supportedFrameDurationClosestToFrameRate(
    double rate) const {
    // Entries 2i and 2i + 1 are the minimum and maximum of range i.
    size_t best = 0;
    double bestDifference = std::numeric_limits<double>::infinity();
    const size_t entries = videoSupportedFrameRateRanges.size() * 2;
    for (size_t entry = 0; entry < entries; ++entry) {
        const FrameRateRange& range = videoSupportedFrameRateRanges[entry / 2];
        const double value = entry % 2 == 0 ? range.minFrameRate() : range.maxFrameRate();
        const double difference = std::fabs(value - rate);
        if (difference < bestDifference) {
            bestDifference = difference;
            best = entry;
        }
    }
    // Without ranges best is still 0, so this return has to come before the lookup below.
    if (entries == 0)
        return {};

    const FrameRateRange& range = videoSupportedFrameRateRanges[best / 2];
    const bool isMaximum = best % 2 == 1;
    char text[96];
    std::snprintf(text, sizeof text, "%f - %f", range.minFrameRate(), range.maxFrameRate());
    PXAnalytics::logSelectedFrameRate(isMaximum ? range.maxFrameRate() : range.minFrameRate(),
                                      text);
    // For a range of 5 to 30 fps and a wanted 25, the differences are 20 and 5, so entry 1 wins
    // and the result is 1/30, not 1/25.
    return isMaximum ? range.minFrameDuration : range.maxFrameDuration;
}

std::string CaptureDeviceFormat::PixelFormatName() const {
    std::string name;
    // The first character sits in the lowest byte: 0x56595559 reads as "YUYV".
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((pixelFormat >> shift) & 0xff);
        name.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    }
    return name;
}

std::string CaptureDeviceFormat::Description() const {
    std::string text = "'" + PixelFormatName() + "' " + std::to_string(width) + "x" +
                       std::to_string(height) + " {";
    bool first = true;
    for (const FrameRateRange& range : videoSupportedFrameRateRanges) {
        char part[64];
        std::snprintf(part, sizeof part, "%s %.2f-%.2f fps", first ? "" : ",", range.minFrameRate(),
                      range.maxFrameRate());
        text += part;
        first = false;
    }
    text += " }";
    return text;
}

}  // namespace vyra
