// One capture format of a local video device: a pixel format (a V4L2
// fourcc), a frame size and the frame-rate ranges the driver offers for them,
// with the choice of a frame duration for a wanted rate. A plain value record
// filled by a catalogue; safe to copy and read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyra {

class CaptureDeviceFormat {
public:
    // A time as numerator / denominator seconds (a V4L2 frame interval).
    // Zero when the numerator is 0; a zero denominator is never stored.
    struct FrameDuration {
        uint32_t numerator = 0;
        uint32_t denominator = 1;

        bool IsZero() const { return numerator == 0; }
        double Seconds() const;
        // Frames per second this duration gives; 0 for a zero duration.
        double FrameRate() const;
        bool operator==(const FrameDuration&) const = default;
    };

    // Rates from 1 / maxFrameDuration up to 1 / minFrameDuration; a V4L2
    // discrete interval is a range with equal ends.
    struct FrameRateRange {
        FrameDuration minFrameDuration;
        FrameDuration maxFrameDuration;

        double minFrameRate() const { return maxFrameDuration.FrameRate(); }
        double maxFrameRate() const { return minFrameDuration.FrameRate(); }
        bool operator==(const FrameRateRange&) const = default;
    };

    struct Dimensions {
        int32_t width = 0;
        int32_t height = 0;
        bool operator==(const Dimensions&) const = default;
    };

    Dimensions dimensions() const { return {width, height}; }

    // Some range has minimum <= rate <= maximum; a yes is reported to the
    // analytics.
    bool supportsFrameRate(double rate) const;
    // The duration whose rate is closest to the wanted one: every range gives
    // |minimum - rate| and |maximum - rate| in that order, the smallest wins
    // (the earliest on a tie); a winning maximum gives the range's minimum
    // frame duration, a winning minimum its maximum frame duration. The
    // choice is reported to the analytics. Zero without ranges.
    FrameDuration supportedFrameDurationClosestToFrameRate(double rate) const;

    // The fourcc as four characters, with any other byte as '?'.
    std::string PixelFormatName() const;
    // One line for the capture log: "'YUYV' 640x480 { 5.00-30.00 fps, ... }".
    std::string Description() const;

    bool operator==(const CaptureDeviceFormat&) const = default;

    uint32_t pixelFormat = 0;  // V4L2 fourcc; 0 when the device does not say
    int32_t width = 0;
    int32_t height = 0;
    std::vector<FrameRateRange> videoSupportedFrameRateRanges;
};

}  // namespace vyra
