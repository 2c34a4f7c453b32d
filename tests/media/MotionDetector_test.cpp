/*
 * Checks a motion detector that reduces a frame to one mean brightness per 32x32 pixel block and
 * compares these means with those of the run before. Helpers build frames whose block means are
 * known in advance, so a test can place a change in a chosen block and by a chosen amount. A
 * detector carries state between calls, namely the previous means, a count of motion runs and the
 * times of the last run and alert, so the first Detect on a fresh one serves as the reference and
 * the order of later calls matters. Time comes from a manual clock that tests advance in exact
 * steps. In the results 0 is no motion, 1 is motion and 2 is motion with an alert.
 */
#include "media/MotionDetector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ManualClock.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// The brightness of one pixel written out directly, as the reference.
uint8_t Reference(int a, int b, int c) {
    // The weights add up to 1, so the result stays within 0 to 255. The inner cast cuts off the
    // fraction instead of rounding, and a sum that floating point leaves just under a whole number
    // therefore drops to the one below.
    return static_cast<uint8_t>(static_cast<int>(0.3 * a + 0.59 * b + 0.11 * c));
}

TEST(MotionDetectorTest, BrightnessTablesMatchTheDirectArithmeticForEveryInput) {
    // Differences are summed first so that the 16,777,216 combinations end in a single expectation
    // instead of one each.
    int64_t mismatches = 0;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            for (int c = 0; c < 256; ++c)
                mismatches += MotionDetector::Brightness(a, b, c) != Reference(a, b, c);
    EXPECT_EQ(mismatches, 0);
}

// A frame of three-byte pixels (stride 3) whose brightness is value(x, y),
// so block means are under the test's control.
struct Frame {
    int width = 0, height = 0;
    // Rows lie top to bottom without padding, three bytes per pixel, which makes a 640x480 frame
    // 921600 bytes long.
    Bytes bytes;
};

// Three bytes whose brightness is exactly v (a grey pixel may fall one short).
std::array<uint8_t, 3> PixelOf(uint8_t v) {
    // The search starts at grey = v and takes the first third byte that lands on v. The third byte
    // has the smallest weight, 0.11 per step, so stepping it cannot jump over a whole brightness
    // value.
    for (int grey = v; grey < 256; ++grey)
        for (int low = 0; low < 256; ++low)
            if (Reference(grey, grey, low) == v)
                return {uint8_t(grey), uint8_t(grey), uint8_t(low)};
    return {v, v, v};
}

Frame MakeFrame(int width, int height, const std::function<uint8_t(int, int)>& value) {
    Frame f{width, height, Bytes(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Pixel (x, y) starts at byte (y * width + x) * 3; in a 640 wide frame, (1, 2) starts
            // at 1281 * 3 = 3843. Widening y to size_t keeps the product out of int arithmetic.
            const auto p = PixelOf(value(x, y));
            std::copy(p.begin(), p.end(), f.bytes.begin() + (size_t(y) * width + x) * 3);
        }
    return f;
}

// A 640x480 frame of brightness base with block k (of 20 x 15) at blockValue.
Frame BlockFrame(uint8_t base, int k = -1, uint8_t blockValue = 0) {
    // Blocks are numbered row by row, 20 to a row, so block 17 covers x 544 to 575 in the top row.
    // The default k of -1 matches no block and gives an even frame. A block has one brightness
    // throughout, which makes its mean exactly that value.
    return MakeFrame(640, 480,
                     [=](int x, int y) { return (y / 32) * 20 + x / 32 == k ? blockValue : base; });
}

// Fields not set here keep the defaults of CameraSettings. The default sensitivity of 28 goes with
// a change threshold of 28, as the threshold cases below show.
CameraSettings Settings(int sensitivity = 28, bool notify = false) {
    CameraSettings s;
    s.motionDetectionSensitivity = sensitivity;
    s.notifyOnMotion = notify;
    return s;
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with a detector that has
// no stored means and a clock of its own.
class MotionDetectorRuns : public ::testing::Test {
protected:
    int32_t Run(const Frame& f, const CameraSettings& s) {
        return m_detector.Detect(s, f.bytes.data(), uint32_t(f.bytes.size()), f.width, f.height, 3);
    }
    // Two runs: the reference frame, then the frame under test.
    int32_t Compare(const Frame& before, const Frame& after, const CameraSettings& s) {
        Run(before, s);
        return Run(after, s);
    }

    // Must stay declared before m_detector, because members are initialised in declaration order
    // and the detector is constructed from this clock.
    ManualClock m_clock;
    MotionDetector m_detector{m_clock};
};

TEST_F(MotionDetectorRuns, FirstRunHasNoMotionAndStoresTheMeans) {
    const Frame f = BlockFrame(40, 3, 99);
    EXPECT_EQ(Run(f, Settings()), MotionDetector::kNoMotion);
    // 640 / 32 = 20 columns times 480 / 32 = 15 rows gives 300 means. ASSERT stops the test here
    // if the count is off, before any mean is read by index.
    ASSERT_EQ(m_detector.PreviousMeans().Length(), 300u);
    EXPECT_EQ(m_detector.PreviousMeans().GetByte(3), 99u);
    EXPECT_EQ(m_detector.PreviousMeans().GetByte(4), 40u);
}

TEST(MotionDetectorTest, SensitivitySetsTheChangeThreshold) {
    // The cases follow a threshold of 56 - sensitivity kept to eight bits: 57 gives -1, which
    // becomes 255, and -200 gives 256, which becomes 0. A block counts as changed when its
    // difference is not zero and reaches the threshold.
    const struct {
        int sensitivity;
        uint8_t before, after;
        int32_t expected;
    } cases[] = {
        {28, 100, 128, MotionDetector::kMotion},    // difference 28 = threshold
        {28, 100, 127, MotionDetector::kNoMotion},  // 27
        {28, 128, 100, MotionDetector::kMotion},    // either direction
        {56, 100, 101, MotionDetector::kMotion},    // threshold 0: any difference
        {56, 100, 100, MotionDetector::kNoMotion},  // but not none
        {0, 100, 155, MotionDetector::kNoMotion},   // threshold 56
        {0, 100, 156, MotionDetector::kMotion},
        {57, 0, 254, MotionDetector::kNoMotion},  // threshold wraps to 255
        {57, 0, 255, MotionDetector::kMotion},
        {-200, 0, 255, MotionDetector::kMotion},  // 256 wraps to 0
        {INT32_MIN, 0, 255, MotionDetector::kMotion},
    };
    for (const auto& c : cases) {
        // Each case needs its own detector, otherwise its first frame would be compared with the
        // last frame of the case before.
        ManualClock clock;
        MotionDetector detector(clock);
        const CameraSettings s = Settings(c.sensitivity);
        const Frame before = BlockFrame(0, 17, c.before), after = BlockFrame(0, 17, c.after);
        detector.Detect(s, before.bytes.data(), before.bytes.size(), 640, 480, 3);
        EXPECT_EQ(detector.Detect(s, after.bytes.data(), after.bytes.size(), 640, 480, 3),
                  c.expected)
            << "sensitivity " << c.sensitivity << ": " << int(c.before) << " -> " << int(c.after);
    }
}

TEST_F(MotionDetectorRuns, PartialBlocksAreAveragedOverTheirOwnArea) {
    // 100x50: 4 x 2 blocks; the last column is 4 pixels wide, the second row
    // 18 lines high. One bright pixel in each of those blocks shows the divisor.
    const Frame f = MakeFrame(100, 50, [](int x, int y) {
        // With 32 pixel blocks, 100 = 3 * 32 + 4 and 50 = 32 + 18. The three bright pixels fall
        // into blocks 3, 7 and 4, in the order of the conditions.
        return uint8_t((x == 99 && y == 0) || (x == 99 && y == 49) || (x == 0 && y == 49) ? 200
                                                                                          : 0);
    });
    Run(f, Settings());
    const ByteBuffer& means = m_detector.PreviousMeans();
    ASSERT_EQ(means.Length(), 8u);
    // Integer division gives 1 for block 3 and 2 for block 7. Dividing by the 1024 pixels of a
    // full block would give 0 for both, so these two values depend on the real area.
    EXPECT_EQ(means.GetByte(3), 200u / 128);  // 4 x 32
    EXPECT_EQ(means.GetByte(7), 200u / 72);   // 4 x 18
    EXPECT_EQ(means.GetByte(4), 200u / 576);  // 32 x 18
    EXPECT_EQ(means.GetByte(0), 0u);
}

TEST_F(MotionDetectorRuns, AChangeOfFrameSizeIsMotionOnce) {
    // Both frames have brightness 10 everywhere, so only the block count differs: 2 x 2 = 4
    // against 3 x 2 = 6. The first wide run still stores its means, which is why the second finds
    // nothing changed.
    const Frame small = MakeFrame(64, 64, [](int, int) { return 10; });
    const Frame wide = MakeFrame(96, 64, [](int, int) { return 10; });
    Run(small, Settings());
    EXPECT_EQ(Run(wide, Settings()), MotionDetector::kMotion);
    EXPECT_EQ(Run(wide, Settings()), MotionDetector::kNoMotion);
}

// Grid 2 on 640x480: cells of 320 x 240. Block 9 is x 288..320, y 0..32
// (inside cell 0, touching cell 1 at x 320); block 10 starts at x 320 and
// touches cell 0 at its edge; block 299 is x 608..640, y 448..480 (cell 3).
TEST(MotionDetectorTest, ChangedBlocksCountOnlyWhereTheyTouchAnEnabledZone) {
    // Each grid entry pairs a grid size with the cells that are switched off, numbered row by row.
    // A changed block counts if it touches at least one cell still on, and a shared edge is
    // enough: block 9 ends at x 320 where cell 1 begins, so switching off cell 0 alone does not
    // silence it.
    const struct {
        const char* name;
        int32_t gridSize;
        std::vector<MotionZoneGrid> grids;
        std::vector<int> changedBlocks;
        int32_t expected;
    } cases[] = {
        {"zones off (negative size)", -2, {{2, {0, 1, 2, 3}}}, {9}, 1},
        {"zones off (size 0)", 0, {{0, {0}}}, {9}, 1},
        {"no entry for this size", 2, {{3, {0, 1, 2, 3, 4, 5, 6, 7, 8}}}, {9}, 1},
        {"cell 0 off, touches cell 1", 2, {{2, {0}}}, {9}, 1},
        {"cells 0 and 1 off", 2, {{2, {0, 1}}}, {9}, 0},
        {"unsorted list", 2, {{2, {1, 0}}}, {9}, 0},
        {"repeated entries", 2, {{2, {0, 0, 0}}}, {9}, 1},
        {"edge of cell 0 counts", 2, {{2, {1}}}, {10}, 1},
        {"search goes on to a later block", 2, {{2, {0, 1}}}, {9, 299}, 1},
        {"every cell off", 2, {{2, {3, 2, 1, 0}}}, {9, 299}, 0},
        {"first entry of the size wins", 2, {{2, {0, 1}}, {2, {}}}, {9}, 0},
        {"one cell, off", 1, {{1, {0}}}, {0, 9, 299}, 0},
        {"entries out of range", 2, {{2, {-1, 0, 1, 4, INT32_MAX}}}, {9}, 0},
        // Cells of width 0: only blocks starting at x 0 and y 0 touch any.
        {"huge grid, block 0", INT32_MAX, {{INT32_MAX, {0, 1, 2}}}, {0}, 1},
        {"huge grid, other blocks", INT32_MAX, {}, {9, 299}, 0},
        {"grid wider than the image", 1000, {}, {0}, 1},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        MotionDetector detector(clock);
        CameraSettings s = Settings();
        s.motionDetectionZoneGridSize = c.gridSize;
        s.motionDetectionZoneGrids = c.grids;
        const Frame before = BlockFrame(50);
        const Frame after = MakeFrame(640, 480, [&](int x, int y) {
            // Same block numbering as in BlockFrame, but several blocks may change at once. The
            // step from 50 to 150 is far above the threshold of 28, which leaves the zones to
            // decide the result.
            const int k = (y / 32) * 20 + x / 32;
            for (int changed : c.changedBlocks)
                if (k == changed)
                    return uint8_t(150);
            return uint8_t(50);
        });
        detector.Detect(s, before.bytes.data(), before.bytes.size(), 640, 480, 3);
        EXPECT_EQ(detector.Detect(s, after.bytes.data(), after.bytes.size(), 640, 480, 3),
                  c.expected)
            << c.name;
    }
}

TEST_F(MotionDetectorRuns, AlertsNeedConsecutiveMotionRuns) {
    CameraSettings s = Settings(28, true);
    s.motionNotificationThreshold = 3;
    const Frame a = BlockFrame(50), b = BlockFrame(150);
    // Moves past the initial alert pause, so that only the count of motion runs holds the alert
    // back.
    m_clock.Advance(milliseconds(5001));
    Run(a, s);
    // Each frame is compared with the one before it, so a switch between a and b is motion and a
    // repeat is not. The count goes 1, 2, then back to 0 on the repeated a, then 1, 2, 3; the
    // third run in a row raises the alert and clears the count.
    const Frame* frames[] = {&b, &a, &a, &b, &a, &b};
    const int32_t expected[] = {1, 1, 0, 1, 1, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Run(*frames[i], s), expected[i]) << "run " << i;
    EXPECT_EQ(m_detector.Count(), 0);
}

TEST_F(MotionDetectorRuns, NotificationOffRestartsTheCount) {
    CameraSettings on = Settings(28, true), off = Settings(28, false);
    on.motionNotificationThreshold = off.motionNotificationThreshold = 2;
    const Frame a = BlockFrame(50), b = BlockFrame(150);
    m_clock.Advance(milliseconds(6000));
    Run(a, on);
    EXPECT_EQ(Run(b, on), 1);
    EXPECT_EQ(m_detector.Count(), 1);
    // Still reported as motion, but a run with notifications off clears the count. The next run
    // therefore counts as the first of two, and the alert comes one run later.
    EXPECT_EQ(Run(a, off), 1);
    EXPECT_EQ(m_detector.Count(), 0);
    EXPECT_EQ(Run(b, on), 1);
    EXPECT_EQ(Run(a, on), 2);
}

TEST_F(MotionDetectorRuns, AlertsPauseForMoreThanSixtySeconds) {
    const CameraSettings s = Settings(28, true);
    const Frame a = BlockFrame(50), b = BlockFrame(150);
    Run(a, s);
    // The last alert starts 55 s in the past: 5.000 s is too early, 5.001 s not.
    m_clock.Advance(milliseconds(5000));
    EXPECT_EQ(Run(b, s), 1);
    m_clock.Advance(milliseconds(1));
    EXPECT_EQ(Run(a, s), 2);

    m_clock.Advance(milliseconds(30000));
    EXPECT_EQ(Run(b, s), 1);
    // Motion during the pause is not saved up: the count stays at 0. Once the pause is over, a
    // single motion run raises the alert under the default notification threshold.
    EXPECT_EQ(m_detector.Count(), 0);
    m_clock.Advance(milliseconds(30000));
    EXPECT_EQ(Run(a, s), 1);  // 60000 ms
    EXPECT_EQ(m_detector.Count(), 0);
    // The last alert was at 5001 ms on the clock. This step reaches 65002, which is 60001 ms
    // later, the first millisecond beyond the pause; exactly 60000 was still too early.
    m_clock.Advance(milliseconds(1));
    EXPECT_EQ(Run(b, s), 2);
}

TEST_F(MotionDetectorRuns, IsDueMeasuresFromTheStartOfTheLastRun) {
    // Before any run the interval counts from the detector's starting time, so a new detector is
    // not due at once. Reaching the interval is enough: 499 ms is early, 500 ms is due, and an
    // interval of 0 is due even with no time passed.
    EXPECT_FALSE(m_detector.IsDue(500));
    m_clock.Advance(milliseconds(499));
    EXPECT_FALSE(m_detector.IsDue(500));
    m_clock.Advance(milliseconds(1));
    EXPECT_TRUE(m_detector.IsDue(500));
    Run(BlockFrame(1), Settings());
    EXPECT_FALSE(m_detector.IsDue(500));
    EXPECT_TRUE(m_detector.IsDue(0));
}

TEST_F(MotionDetectorRuns, InputsThatDoNotDescribeAFrameChangeNothing) {
    const Frame f = BlockFrame(50);
    Run(f, Settings());
    const ByteBuffer means = m_detector.PreviousMeans();
    const CameraSettings s = Settings();
    const uint8_t* p = f.bytes.data();
    const uint32_t n = uint32_t(f.bytes.size());
    EXPECT_EQ(m_detector.Detect(s, p, n, 640, 480, 0), 0);
    EXPECT_EQ(m_detector.Detect(s, p, n - 1, 640, 480, 3), 0);  // one value short
    EXPECT_EQ(m_detector.Detect(s, p, n, -640, 480, 3), 0);
    EXPECT_EQ(m_detector.Detect(s, p, n, 640, 480, -3), 0);
    // 65536 * 65536 is 2^32, which becomes 0 in 32-bit arithmetic, so a size worked out that way
    // would seem to fit the buffer.
    EXPECT_EQ(m_detector.Detect(s, p, n, 65536, 65536, 3), 0);
    EXPECT_EQ(m_detector.Detect(s, nullptr, n, 640, 480, 3), 0);
    EXPECT_EQ(m_detector.PreviousMeans(), means);
}

TEST(MotionDetectorTest, CameraIndexFormReadsTheSettings) {
    // Index -1 gives a record of defaults: sensitivity 28.
    ManualClock clock;
    MotionDetector detector(clock);
    // The steps are 28 and then 27, one on each side of the threshold of 28. The last result also
    // shows that the reference moves on with each run, since 100 to 155 would be motion.
    const Frame a = BlockFrame(100), b = BlockFrame(128), c = BlockFrame(155);
    detector.Detect(-1, a.bytes.data(), a.bytes.size(), 640, 480, 3);
    EXPECT_EQ(detector.Detect(-1, b.bytes.data(), b.bytes.size(), 640, 480, 3), 1);
    EXPECT_EQ(detector.Detect(-1, c.bytes.data(), c.bytes.size(), 640, 480, 3), 0);
}

// Frames from ffmpeg, reordered to the pixel buffer layout (Y, Cr, Cb) and
// given as the frame hub gives them: the Y plane with stride 1.
std::vector<Bytes> FfmpegFrames(const std::string& source, int width, int height, int count) {
    test::TempFolder folder("motion-detector-test");
    // An empty result stands for any failure here, and the caller turns it into a skipped test, so
    // machines without a working ffmpeg do not fail.
    if (folder.Path().empty())
        return {};
    const std::string out = (folder.Path() / "frames.yuv").string();
    const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i '" + source +
                                "' -frames:v " + std::to_string(count) +
                                " -pix_fmt yuv420p -f rawvideo -y " + out;
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(out, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), {});
    // In yuv420p each chroma plane holds a quarter as many bytes as the luma plane. For 320x240
    // that is 76800 + 2 * 19200 = 115200 bytes per frame; width and height have to be even for
    // this to hold.
    const size_t luma = size_t(width) * height, chroma = luma / 4, frame = luma + 2 * chroma;
    std::vector<Bytes> frames;
    // The condition drops an incomplete frame at the end, which then shows up as a lower frame
    // count.
    for (size_t at = 0; at + frame <= all.size(); at += frame) {
        Bytes f(all.begin() + at, all.begin() + at + luma);                             // Y
        // The raw file holds Y, U, V in that order, so the V plane is taken from behind U and
        // appended first.
        f.insert(f.end(), all.begin() + at + luma + chroma, all.begin() + at + frame);  // V
        f.insert(f.end(), all.begin() + at + luma, all.begin() + at + luma + chroma);   // U
        frames.push_back(std::move(f));
    }
    return frames;
}

TEST(MotionDetectorTest, MovingTestPatternGivesMotionAndStillColourNone) {
    const struct {
        const char* source;
        int sensitivity;
        int32_t expected;
    } cases[] = {
        // testsrc moves a block mean by up to 15 per frame at 5 frames/s,
        // testsrc2 by 31 to 43.
        {"testsrc=size=320x240:rate=5", 50, MotionDetector::kMotion},
        {"testsrc2=size=320x240:rate=5", 28, MotionDetector::kMotion},
        {"color=c=0x3366cc:size=320x240:rate=5", 56, MotionDetector::kNoMotion},
    };
    for (const auto& c : cases) {
        const std::vector<Bytes> frames = FfmpegFrames(c.source, 320, 240, 5);
        // The skip returns from the whole test, so the remaining sources are not tried either.
        if (frames.size() != 5)
            GTEST_SKIP() << "ffmpeg did not produce the frames";
        ManualClock clock;
        MotionDetector detector(clock);
        const CameraSettings s = Settings(c.sensitivity);
        // The length covers the Y plane only, while the buffer goes on with the chroma planes.
        // They must be there, because with stride 1 a brightness still takes three consecutive
        // bytes and the last two positions read beyond the plane.
        EXPECT_EQ(detector.Detect(s, frames[0].data(), 320 * 240, 320, 240, 1), 0);
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_EQ(detector.Detect(s, frames[i].data(), 320 * 240, 320, 240, 1), c.expected)
                << c.source << " frame " << i;
    }
}

TEST(MotionDetectorTest, LastLumaValuesReadTheStartOfTheChromaPlane) {
    // 32x32 Y plane of 0 followed by two chroma bytes: the last two values
    // take those bytes in, which moves the single block's mean.
    ManualClock clock;
    MotionDetector detector(clock);
    Bytes frame(32 * 32 + 2 * 256, 0);
    frame[1024] = 255;
    frame[1025] = 255;
    detector.Detect(Settings(), frame.data(), 1024, 32, 32, 1);
    // Position i reads bytes i, i + 1 and i + 2. Position 1023 therefore sees (0, 255, 255) and
    // position 1022 sees (0, 0, 255); the others read zeros.
    const uint32_t sum = Reference(0, 255, 255) + Reference(0, 0, 255);
    EXPECT_EQ(detector.PreviousMeans().GetByte(0), sum / 1024);
    frame[1024] = frame[1025] = 0;
    frame[1022] = 200;
    detector.Detect(Settings(), frame.data(), 1024, 32, 32, 1);
    // Byte 1022 is read by three positions: as third byte from 1020, as second from 1021 and as
    // first from 1022.
    const uint32_t sum2 = Reference(0, 0, 200) + Reference(0, 200, 0) + Reference(200, 0, 0);
    EXPECT_EQ(detector.PreviousMeans().GetByte(0), sum2 / 1024);
}

}  // namespace
}  // namespace vyra
