#include "testnode/TestPattern.h"

#include <algorithm>
#include <cstring>

namespace vyra::test {

namespace {

constexpr uint8_t kNeutralChroma = 128;
// The bar is red-tinted so a viewer can tell its chroma planes apart.
constexpr uint8_t kBarCr = 200;
constexpr uint8_t kBarCb = 90;
// The bar crosses the frame in this many frames (four seconds at 15 fps).
constexpr int kSweepFrames = 60;

int EvenAtLeastTwo(int value) {
    return std::max(2, value & ~1);
}

}  // namespace

TestPattern::TestPattern(int width, int height, int cameraIndex)
    : m_width((width % 2 == 0 && height % 2 == 0) ? width : 0),
      m_height((width % 2 == 0 && height % 2 == 0) ? height : 0),
      m_background(static_cast<uint8_t>(64 + 16 * (cameraIndex & 7))) {}

int TestPattern::BlockSide(int width) {
    return EvenAtLeastTwo(width / (kCounterBits + 4));
}

int TestPattern::CounterBits(int width) {
    return std::min(kCounterBits, width / BlockSide(width));
}

PixelBuffer TestPattern::Next() {
    PixelBuffer frame(m_width, m_height);
    if (frame.DataSize() == 0)
        return frame;
    std::memset(frame.YPlane(), m_background, static_cast<size_t>(frame.LumaSize()));
    std::memset(frame.VPlane(), kNeutralChroma, static_cast<size_t>(frame.ChromaSize()) * 2);
    DrawBar(frame);
    DrawCounter(frame);
    ++m_frameNumber;
    return frame;
}

void TestPattern::DrawBar(PixelBuffer& frame) const {
    const int barWidth = EvenAtLeastTwo(m_width / 16);
    const int step = EvenAtLeastTwo(m_width / kSweepFrames);
    // 64-bit: the frame number times the step outgrows int after hours.
    const int left = static_cast<int>((int64_t{m_frameNumber} * step) % m_width);
    const int chromaWidth = m_width / 2;
    for (int i = 0; i < barWidth; ++i) {
        // The bar wraps around the right edge; left and i are even, so the
        // column pairs line up with the chroma columns.
        const int x = (left + i) % m_width;
        for (int y = 0; y < m_height; ++y) frame.YPlane()[y * m_width + x] = kBright;
        if (x % 2 != 0)
            continue;
        for (int y = 0; y < m_height / 2; ++y) {
            frame.VPlane()[y * chromaWidth + x / 2] = kBarCr;
            frame.UPlane()[y * chromaWidth + x / 2] = kBarCb;
        }
    }
}

void TestPattern::DrawCounter(PixelBuffer& frame) const {
    const int side = BlockSide(m_width);
    const int bits = CounterBits(m_width);
    const int rows = std::min(side, m_height);
    for (int bit = 0; bit < bits; ++bit) {
        const uint8_t value = ((m_frameNumber >> bit) & 1u) != 0 ? kBright : kDark;
        for (int y = 0; y < rows; ++y)
            std::memset(frame.YPlane() + y * m_width + bit * side, value,
                        static_cast<size_t>(side));
    }
}

}  // namespace vyra::test
