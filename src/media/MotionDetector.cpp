#include "media/MotionDetector.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/Log.h"

namespace vyra {

namespace {

// The three weighted terms of the brightness value, one table each. Every
// entry is the very product the direct form computes (0.3 x p0 and so on, in
// double precision), and the sum is taken in the same order, so the result is
// bit-identical to truncate(0.3 x p0 + 0.59 x p1 + 0.11 x p2) while saving
// the conversions and multiplications per pixel.
struct WeightTables {
    std::array<double, 256> w0, w1, w2;
    WeightTables() {
        for (int i = 0; i < 256; ++i) {
            w0[i] = 0.3 * i;
            w1[i] = 0.59 * i;
            w2[i] = 0.11 * i;
        }
    }
};

const WeightTables& Weights() {
    static const WeightTables tables;
    return tables;
}

inline uint8_t Weigh(const WeightTables& t, const uint8_t* p) {
    return static_cast<uint8_t>(static_cast<int>(t.w0[p[0]] + t.w1[p[1]] + t.w2[p[2]]));
}

int64_t ElapsedMs(Clock::MonoTime later, Clock::MonoTime earlier) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count();
}

// Columns or rows of the 32-pixel block grid, as ceil(side x 1/32) in single
// precision (exact for every side up to the cap).
int BlockCount(int side) {
    return static_cast<int>(std::ceil(static_cast<float>(side) * 0.03125f));
}

// The range [first, last] of zone columns (or rows) of size cell among count
// that a block from start to start + length touches, edges included: a cell
// at c x cell overlaps unless start + length < c x cell or start > c x cell +
// cell. Empty when first > last. All in 64 bits: count comes from outside.
void OverlappedCells(int64_t start, int64_t length, int64_t cell, int64_t count, int64_t& first,
                     int64_t& last) {
    if (cell == 0) {
        // Every cell sits at 0 with no extent: only a block starting at 0 touches them.
        first = 0;
        last = start == 0 ? count - 1 : -1;
        return;
    }
    first = std::max<int64_t>(0, (start + cell - 1) / cell - 1);
    last = std::min<int64_t>(count - 1, (start + length) / cell);
}

}  // namespace

MotionDetector::MotionDetector(const Clock& clock)
    : m_clock(clock),
      m_lastRun(clock.Monotonic()),
      m_lastAlert(m_lastRun - std::chrono::milliseconds(kInitialAlertAgeMs)) {}

bool MotionDetector::IsDue(int32_t waitMs) const {
    return ElapsedMs(m_clock.Monotonic(), m_lastRun) >= waitMs;
}

uint8_t MotionDetector::Brightness(uint8_t p0, uint8_t p1, uint8_t p2) {
    const uint8_t p[3] = {p0, p1, p2};
    return Weigh(Weights(), p);
}

int32_t MotionDetector::Detect(int cameraIndex, const uint8_t* pixels, uint32_t byteCount,
                               int width, int height, int stride) {
    return Detect(CameraSettings(cameraIndex), pixels, byteCount, width, height, stride);
}

int32_t MotionDetector::Detect(const CameraSettings& settings, const uint8_t* pixels,
                               uint32_t byteCount, int width, int height, int stride) {
    const Clock::MonoTime now = m_clock.Monotonic();
    m_lastRun = now;

    if (stride < 1 || width < 0 || height < 0 || width > kMaxSide || height > kMaxSide ||
        int64_t{width} * height > kMaxPixels)
        return kNoMotion;
    if (byteCount / static_cast<uint32_t>(stride) <
        uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height))
        return kNoMotion;
    if (pixels == nullptr && width != 0 && height != 0)
        return kNoMotion;

    const int columns = BlockCount(width);
    const int rows = BlockCount(height);
    ByteBuffer means;
    ComputeMeans(pixels, width, height, stride, columns, rows, means);

    bool motion;
    if (means.Length() != m_previousMeans.Length())
        motion = m_previousMeans.Length() != 0;  // a new frame size, unless this is the first run
    else
        motion = FindMotion(settings, means, width, height, columns);

    int32_t result = kMotion;
    if (!motion) {
        m_count = 0;
        result = kNoMotion;
    } else if (!settings.notifyOnMotion || ElapsedMs(now, m_lastAlert) < kAlertPauseMs) {
        m_count = 0;
    } else {
        if (m_count < INT32_MAX)
            ++m_count;
        LogMessage("incrementing count", 4);
        if (m_count >= settings.motionNotificationThreshold) {
            m_lastAlert = now;
            m_count = 0;
            result = kMotionAlert;
        }
    }
    m_previousMeans = std::move(means);
    return result;
}

void MotionDetector::ComputeMeans(const uint8_t* pixels, int width, int height, int stride,
                                  int columns, int rows, ByteBuffer& means) {
    const size_t blocks = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    means.Set(nullptr, static_cast<unsigned>(blocks));
    if (blocks == 0)
        return;
    // A block holds at most 32 x 32 values of 255: the sums fit 32 bits.
    std::vector<uint32_t> sums(blocks, 0);
    const WeightTables& t = Weights();
    const size_t step = static_cast<size_t>(stride);
    for (int y = 0; y < height; ++y) {
        uint32_t* rowSums = sums.data() + static_cast<size_t>(y / kBlockSide) * columns;
        const uint8_t* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * step;
        for (int x0 = 0; x0 < width; x0 += kBlockSide) {
            const int x1 = std::min(width, x0 + kBlockSide);
            uint32_t sum = 0;
            if (step == 1) {
                for (int x = x0; x < x1; ++x) sum += Weigh(t, p + x);
            } else {
                for (int x = x0; x < x1; ++x) sum += Weigh(t, p + static_cast<size_t>(x) * step);
            }
            rowSums[x0 / kBlockSide] += sum;
        }
    }
    uint8_t* out = means.Data();
    for (size_t k = 0; k < blocks; ++k) {
        const int bx = static_cast<int>(k % columns) * kBlockSide;
        const int by = static_cast<int>(k / columns) * kBlockSide;
        const uint32_t bw = static_cast<uint32_t>(std::min(kBlockSide, width - bx));
        const uint32_t bh = static_cast<uint32_t>(std::min(kBlockSide, height - by));
        out[k] = static_cast<uint8_t>(sums[k] / (bw * bh));
    }
}

bool MotionDetector::FindMotion(const CameraSettings& settings, const ByteBuffer& means, int width,
                                int height, int columns) const {
    // Modulo 256: a sensitivity above 56 makes a large threshold, 56 counts
    // every difference.
    const uint8_t threshold =
        static_cast<uint8_t>(56u - static_cast<uint32_t>(settings.motionDetectionSensitivity));
    const int32_t gridSize = settings.motionDetectionZoneGridSize;

    // Built on the first changed block only: the zones of this grid size,
    // sorted and without repeats.
    bool zonesReady = false;
    std::vector<int32_t> disabled;
    const int64_t n = gridSize;
    const int64_t cellWidth = gridSize > 0 ? width / n : 0;
    const int64_t cellHeight = gridSize > 0 ? height / n : 0;

    const uint8_t* current = means.Data();
    const uint8_t* previous = m_previousMeans.Data();
    const size_t blocks = means.Length();
    for (size_t k = 0; k < blocks; ++k) {
        const int d = std::abs(int{current[k]} - int{previous[k]});
        if (d == 0 || d < threshold)
            continue;
        if (gridSize <= 0)
            return true;
        if (!zonesReady) {
            for (const MotionZoneGrid& grid : settings.motionDetectionZoneGrids) {
                if (grid.gridSize == gridSize) {
                    disabled = grid.disabledZones;
                    break;
                }
            }
            std::sort(disabled.begin(), disabled.end());
            disabled.erase(std::unique(disabled.begin(), disabled.end()), disabled.end());
            zonesReady = true;
        }
        const int64_t bx = static_cast<int64_t>(k % columns) * kBlockSide;
        const int64_t by = static_cast<int64_t>(k / columns) * kBlockSide;
        const int64_t bw = std::min<int64_t>(kBlockSide, width - bx);
        const int64_t bh = std::min<int64_t>(kBlockSide, height - by);
        int64_t c0, c1, r0, r1;
        OverlappedCells(bx, bw, cellWidth, n, c0, c1);
        OverlappedCells(by, bh, cellHeight, n, r0, r1);
        if (c0 > c1 || r0 > r1)
            continue;
        // More touched cells than disabled ones: one of them is enabled.
        // At most n columns and n rows, so the product fits 64 bits.
        const int64_t touched = (c1 - c0 + 1) * (r1 - r0 + 1);
        if (touched > static_cast<int64_t>(disabled.size()))
            return true;
        for (int64_t r = r0; r <= r1; ++r) {
            for (int64_t c = c0; c <= c1; ++c) {
                const int64_t cell = r * n + c;
                if (cell > INT32_MAX || !std::binary_search(disabled.begin(), disabled.end(),
                                                            static_cast<int32_t>(cell)))
                    return true;
            }
        }
    }
    return false;
}

}  // namespace vyra
