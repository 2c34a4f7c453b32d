// The moving picture the test node feeds into the frame hub in place of a
// camera: a grey field (a shade per camera), a bright bar sweeping across it
// and the frame number in binary as a row of blocks along the top, so any
// two consecutive frames differ and a viewer can tell which frame it got.
// Used by one thread at a time (the camera's feeder).
#pragma once

#include <cstdint>

#include "media/PixelBuffer.h"

namespace vyra::test {

class TestPattern {
public:
    // Bits of the frame number drawn, least significant bit leftmost.
    static constexpr int kCounterBits = 16;
    static constexpr uint8_t kDark = 16;
    static constexpr uint8_t kBright = 235;

    // Sides that PixelBuffer refuses, or odd ones, give empty frames.
    TestPattern(int width, int height, int cameraIndex);

    // The frame for the current frame number, which then moves on.
    PixelBuffer Next();
    uint32_t FrameNumber() const { return m_frameNumber; }

    // Side of a counter block for a frame of this width: even, at least 2.
    static int BlockSide(int width);
    // The counter bits that fit in one row of a frame of this width.
    static int CounterBits(int width);

private:
    void DrawBar(PixelBuffer& frame) const;
    void DrawCounter(PixelBuffer& frame) const;

    int m_width;
    int m_height;
    uint8_t m_background;
    uint32_t m_frameNumber = 0;
};

}  // namespace vyra::test
