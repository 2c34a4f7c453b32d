#include "capture/CaptureDeviceFormat.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <memory>
#include <string>
#include <vector>

#include "core/MemoryAnalyticsSink.h"
#include "core/PXAnalytics.h"

namespace vyra {
namespace {

using FrameDuration = CaptureDeviceFormat::FrameDuration;
using FrameRateRange = CaptureDeviceFormat::FrameRateRange;

// A range of whole frame rates, as a driver gives it in frame intervals.
FrameRateRange Rates(uint32_t minimum, uint32_t maximum) {
    return {FrameDuration{1, maximum}, FrameDuration{1, minimum}};
}

CaptureDeviceFormat WithRanges(std::vector<FrameRateRange> ranges) {
    CaptureDeviceFormat format;
    format.pixelFormat = V4L2_PIX_FMT_YUYV;
    format.width = 640;
    format.height = 480;
    format.videoSupportedFrameRateRanges = std::move(ranges);
    return format;
}

class CaptureDeviceFormatTest : public ::testing::Test {
protected:
    void SetUp() override { PXAnalytics::startSession(m_sink); }
    void TearDown() override { PXAnalytics::stopSessionForTesting(); }

    std::shared_ptr<MemoryAnalyticsSink> m_sink = std::make_shared<MemoryAnalyticsSink>();
};

TEST_F(CaptureDeviceFormatTest, FrameDurationClosestToTheWantedRate) {
    const struct {
        const char* name;
        std::vector<FrameRateRange> ranges;
        double rate;
        FrameDuration expected;
    } cases[] = {
        // Differences 14, 5, 5, 15: the first 5 is range 1-10's maximum, so
        // the result is that range's shortest duration.
        {"maximum of the first range wins the tie", {Rates(1, 10), Rates(20, 30)}, 15, {1, 10}},
        {"minimum of the second range", {Rates(1, 10), Rates(16, 30)}, 15, {1, 16}},
        {"minimum gives the longest duration", {Rates(20, 30)}, 15, {1, 20}},
        {"discrete 30 and 25", {Rates(30, 30), Rates(25, 25)}, 15, {1, 25}},
        {"NTSC interval kept as the driver said",
         {{FrameDuration{1001, 30000}, FrameDuration{1001, 30000}}},
         15,
         {1001, 30000}},
        {"no ranges", {}, 15, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithRanges(c.ranges).supportedFrameDurationClosestToFrameRate(c.rate),
                  c.expected);
    }
    EXPECT_TRUE(WithRanges({}).supportedFrameDurationClosestToFrameRate(15).IsZero());
}

TEST_F(CaptureDeviceFormatTest, TheChosenRateAndItsRangeAreReported) {
    WithRanges({Rates(1, 10), Rates(20, 30)}).supportedFrameDurationClosestToFrameRate(15);
    const std::vector<std::string> lines = m_sink->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Video Frame Rate 10.0 was Selected from 1.000000 - 10.000000");

    m_sink->Clear();
    WithRanges({}).supportedFrameDurationClosestToFrameRate(15);
    EXPECT_TRUE(m_sink->Entries().empty()) << "nothing chosen, nothing reported";
}

TEST_F(CaptureDeviceFormatTest, SupportsARateInsideAnyRange) {
    const CaptureDeviceFormat format = WithRanges({Rates(1, 10), Rates(20, 30)});
    const struct {
        double rate;
        bool supported;
    } cases[] = {{1, true}, {10, true}, {15, false}, {20, true}, {30, true}, {31, false}};
    for (const auto& c : cases) {
        m_sink->Clear();
        EXPECT_EQ(format.supportsFrameRate(c.rate), c.supported) << c.rate;
        const std::vector<std::string> lines = m_sink->Lines();
        ASSERT_EQ(lines.size(), c.supported ? 1u : 0u) << "a yes is reported";
        if (c.rate == 30) {
            EXPECT_EQ(lines[0], "Video Frame Rate 30.0 is Supported");
        }
    }
    EXPECT_FALSE(WithRanges({}).supportsFrameRate(15));
}

TEST_F(CaptureDeviceFormatTest, DescriptionNamesFourccSizeAndRates) {
    CaptureDeviceFormat format = WithRanges({Rates(5, 30), Rates(15, 15)});
    EXPECT_EQ(format.Description(), "'YUYV' 640x480 { 5.00-30.00 fps, 15.00-15.00 fps }");
    format.pixelFormat = 0x01020304;
    EXPECT_EQ(format.PixelFormatName(), "????");
}

}  // namespace
}  // namespace vyra
