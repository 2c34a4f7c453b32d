// Motion detection of one camera: compares the mean brightness of 32 x 32
// pixel blocks between two runs, limited to the detection zones left
// enabled, and turns consecutive motion runs into alerts with a 60 s pause
// after each alert. Owned by the camera's frame slot; Detect and IsDue run
// under the frame slot lock, the detector has no lock of its own.
#pragma once

#include <cstdint>

#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "platform/Clock.h"

namespace vyra {

class MotionDetector {
public:
    static constexpr int kBlockSide = 32;
    // Largest image the detector looks at (side and pixel count).
    static constexpr int kMaxSide = 16384;
    static constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;
    // Alerts are at least this far apart, and the first is possible this
    // long after construction minus kInitialAlertAge.
    static constexpr int64_t kAlertPauseMs = 60001;
    static constexpr int64_t kInitialAlertAgeMs = 55000;

    enum Result : int32_t { kNoMotion = 0, kMotion = 1, kMotionAlert = 2 };

    // Times are taken from clock (monotonic); the clock must outlive the detector.
    explicit MotionDetector(const Clock& clock = Clock::System());

    // At least waitMs since the start of the last run.
    bool IsDue(int32_t waitMs) const;

    // One run on the camera's current settings. n = byteCount / stride
    // brightness values are taken, value i from the three bytes at
    // i x stride; for stride 1 or 2 the two bytes after byteCount take part
    // too, so pixels must be readable for byteCount + 2 bytes (the Y plane of
    // a PixelBuffer is followed by its chroma planes). Inputs that do not
    // describe a frame (stride < 1, a negative or oversized side, fewer
    // values than width x height) give kNoMotion and change nothing but the
    // time of the last run.
    int32_t Detect(int cameraIndex, const uint8_t* pixels, uint32_t byteCount, int width,
                   int height, int stride);
    // The same with the settings given.
    int32_t Detect(const CameraSettings& settings, const uint8_t* pixels, uint32_t byteCount,
                   int width, int height, int stride);

    // The block means of the last run, one byte per block, row-major.
    const ByteBuffer& PreviousMeans() const { return m_previousMeans; }
    // Consecutive motion runs counted towards the next alert.
    int32_t Count() const { return m_count; }

    // The brightness value of one pixel from its three bytes, exactly as
    // truncate(0.3 x p0 + 0.59 x p1 + 0.11 x p2) in double precision.
    static uint8_t Brightness(uint8_t p0, uint8_t p1, uint8_t p2);

private:
    // Block means of the frame into means (rows x columns bytes).
    static void ComputeMeans(const uint8_t* pixels, int width, int height, int stride, int columns,
                             int rows, ByteBuffer& means);
    // Whether any changed block overlaps an enabled zone cell.
    bool FindMotion(const CameraSettings& settings, const ByteBuffer& means, int width, int height,
                    int columns) const;

    const Clock& m_clock;
    ByteBuffer m_previousMeans;
    Clock::MonoTime m_lastRun;
    Clock::MonoTime m_lastAlert;
    int32_t m_count = 0;
};

}  // namespace vyra
