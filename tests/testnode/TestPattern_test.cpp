/*
 * Draws frames and reads them back from the raw planes, checking the counter, the bar, the
 * background shade and the refusal of bad sizes. The helpers decode the counter from block centres
 * and copy a frame's bytes for whole-frame comparison. Each pattern starts at frame 0 and advances
 * with every non-empty frame, so the loop index doubles as the expected frame number.
 */
#include "testnode/TestPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vyra::test {
namespace {

// The counter as a viewer would read it back: block centres, bright = 1.
uint32_t ReadCounter(const PixelBuffer& frame) {
    // At width 640 a block is 640 / 20 = 32 pixels wide, so bit 3 is sampled at x = 3 * 32 + 16 =
    // 112.
    const int side = TestPattern::BlockSide(frame.Width());
    // Blocks are cut off at the frame's height. At 320x2 the side is 16 but the sampled row is 1,
    // where side / 2 would lie below the luma plane.
    const int y = std::min(side, frame.Height()) / 2;
    uint32_t value = 0;
    for (int bit = 0; bit < TestPattern::CounterBits(frame.Width()); ++bit) {
        const uint8_t luma = frame.YPlane()[y * frame.Width() + bit * side + side / 2];
        if (luma == TestPattern::kBright)
            value |= 1u << bit;
        else
            EXPECT_EQ(luma, TestPattern::kDark) << "bit " << bit;
    }
    return value;
}

// Relies on the chroma planes following the luma plane in one run of DataSize() bytes.
std::vector<uint8_t> Bytes(const PixelBuffer& frame) {
    return std::vector<uint8_t>(frame.YPlane(), frame.YPlane() + frame.DataSize());
}

TEST(TestPatternTest, EveryFrameDiffersFromTheLastAndCarriesItsNumber) {
    const struct {
        int width;
        int height;
    } sizes[] = {{640, 480}, {1280, 720}, {32, 32}, {2, 2}, {320, 2}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        TestPattern pattern(size.width, size.height, 3);
        // Narrow frames show only the low bits: a width of 2 has one block, so the mask is 1 and
        // frame 69 reads as 1.
        const uint32_t mask = (1u << TestPattern::CounterBits(size.width)) - 1;
        std::vector<uint8_t> previous;
        // Past one whole sweep of the bar, so its wrap at the edge is drawn.
        for (uint32_t n = 0; n < 70; ++n) {
            const PixelBuffer frame = pattern.Next();
            // The reads below index by the frame's size, so a wrong one ends the test.
            ASSERT_EQ(frame.Width(), size.width);
            ASSERT_EQ(frame.Height(), size.height);
            EXPECT_EQ(ReadCounter(frame), n & mask) << "frame " << n;
            const std::vector<uint8_t> bytes = Bytes(frame);
            // Frame 0 is compared with an empty vector and so passes.
            EXPECT_NE(bytes, previous) << "frame " << n;
            previous = bytes;
        }
        EXPECT_EQ(pattern.FrameNumber(), 70u);
    }
}

TEST(TestPatternTest, TheBarMovesAndItsTintLinesUpWithItsLuma) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    TestPattern pattern(kWidth, kHeight, 0);
    std::vector<int> previousColumns;
    // The bar moves 10 columns a frame: frame 61 covers 610 to 639 and 0 to 9, and frame 64 starts
    // again at 0.
    for (int n = 0; n < 70; ++n) {
        const PixelBuffer frame = pattern.Next();
        // The bottom rows lie below the counter.
        const uint8_t* lumaRow = frame.YPlane() + (kHeight - 1) * kWidth;
        const uint8_t* crRow = frame.VPlane() + (kHeight / 2 - 1) * (kWidth / 2);
        const uint8_t* cbRow = frame.UPlane() + (kHeight / 2 - 1) * (kWidth / 2);
        std::vector<int> columns;
        for (int x = 0; x < kWidth; ++x) {
            const bool bar = lumaRow[x] == TestPattern::kBright;
            if (bar)
                columns.push_back(x);
            // One chroma sample spans two luma columns, so even columns suffice.
            if (x % 2 != 0)
                continue;
            SCOPED_TRACE("frame " + std::to_string(n) + " x " + std::to_string(x));
            if (bar) {
                // Red: Cr (the V plane) up, Cb down.
                EXPECT_GT(crRow[x / 2], 128);
                EXPECT_LT(cbRow[x / 2], 128);
            } else {
                EXPECT_EQ(crRow[x / 2], 128);
                EXPECT_EQ(cbRow[x / 2], 128);
            }
        }
        EXPECT_EQ(columns.size(), static_cast<size_t>(kWidth / 16)) << "frame " << n;
        EXPECT_NE(columns, previousColumns) << "frame " << n;
        previousColumns = columns;
    }
}

TEST(TestPatternTest, CamerasHaveTheirOwnShade) {
    // Both are frame 0 with the same bar and counter, so only the background differs: 64 against
    // 80.
    EXPECT_NE(Bytes(TestPattern(64, 48, 0).Next()), Bytes(TestPattern(64, 48, 1).Next()));
}

TEST(TestPatternTest, SizesAPixelBufferCannotHoldGiveEmptyFrames) {
    const struct {
        int width;
        int height;
    } sizes[] = {{641, 480}, {640, 481}, {0, 480}, {640, 0}, {-2, 2}, {16386, 2}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        TestPattern pattern(size.width, size.height, 0);
        // Next() returns before drawing, where a zero width would be a divisor.
        EXPECT_EQ(pattern.Next().DataSize(), 0u);
    }
}

}  // namespace
}  // namespace vyra::test
