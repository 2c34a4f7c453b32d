/*
 * Checks how V4l2DeviceInfo builds a CaptureDevice from a driver's answers, without hardware.
 * Since Describe takes the ioctl as a callable, the tests fill a FakeDriver with tables, pass it
 * through the local Describe and read the result: the capability query decides whether the node
 * counts, then formats, their sizes and the intervals are walked index by index. The small
 * builders make the kernel structs for those tables. SizesOf and RangeOf are also called directly
 * on single answers.
 */
#include "capture/V4l2DeviceInfo.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vyra {
namespace {

using Dimensions = CaptureDeviceFormat::Dimensions;
using FrameDuration = CaptureDeviceFormat::FrameDuration;
using FrameRateRange = CaptureDeviceFormat::FrameRateRange;

// A driver played from tables, answering the four ioctls the catalogue
// uses the way V4L2 drivers do: index by index until EINVAL.
struct FakeDriver {
    // Entry n of a list answers index n, and the first index past the end gets EINVAL. A fourcc
    // belongs in the table once, since Find stops at the first match.
    struct Format {
        uint32_t fourcc;
        std::vector<v4l2_frmsizeenum> sizes;      // index and pixel format filled in
        std::vector<v4l2_frmivalenum> intervals;  // the same for every size
    };

    // V4L2_CAP_DEVICE_CAPS marks device_caps as valid. That field then describes this node alone,
    // while capabilities covers the whole device.
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::string card = "HD Webcam";
    std::string bus = "usb-0000:00:14.0-3";
    std::vector<Format> formats;
    // Answers every index of ENUM_FMT with the first format (a broken driver).
    bool endless = false;
    int interruptions = 0;  // EINTR before each first answer
    int calls = 0;

    int operator()(unsigned long request, void* arg) {
        ++calls;
        // Comes before the request is looked at, so an interrupted call leaves arg untouched and
        // has to be repeated. It still counts in calls.
        if (interruptions > 0) {
            --interruptions;
            errno = EINTR;
            return -1;
        }
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* cap = static_cast<v4l2_capability*>(arg);
                // Filled to the brim: no terminating NUL.
                std::memset(cap->card, 'x', sizeof cap->card);
                // Overwrites only the start of the filling: the 9 characters of "HD Webcam" leave
                // 23 x in the 32-byte field.
                std::memcpy(cap->card, card.data(), std::min(card.size(), sizeof cap->card));
                // Writes no terminator, so the end of the bus text relies on the caller having
                // zeroed the struct.
                std::memcpy(cap->bus_info, bus.data(), std::min(bus.size(), sizeof cap->bus_info));
                cap->capabilities = capabilities;
                cap->device_caps = deviceCaps;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* description = static_cast<v4l2_fmtdesc*>(arg);
                // With endless set, the asked index is ignored and EINVAL never comes, so the
                // caller needs a limit of its own.
                const size_t index = endless ? 0 : description->index;
                if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || index >= formats.size())
                    return Fail();
                description->pixelformat = formats[index].fourcc;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* size = static_cast<v4l2_frmsizeenum*>(arg);
                const Format* format = Find(size->pixel_format);
                if (format == nullptr || size->index >= format->sizes.size())
                    return Fail();
                // The row is copied over the whole struct, including its zero index and pixel
                // format, so the asked index is saved first and both fields are put back.
                const uint32_t index = size->index;
                *size = format->sizes[index];
                size->index = index;
                size->pixel_format = format->fourcc;
                return 0;
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto* interval = static_cast<v4l2_frmivalenum*>(arg);
                const Format* format = Find(interval->pixel_format);
                if (format == nullptr || interval->index >= format->intervals.size())
                    return Fail();
                // Width and height are part of this question too. The rows leave them at zero, so
                // the whole request is kept and its fields restored after the copy.
                const v4l2_frmivalenum asked = *interval;
                *interval = format->intervals[asked.index];
                interval->index = asked.index;
                interval->pixel_format = asked.pixel_format;
                interval->width = asked.width;
                interval->height = asked.height;
                return 0;
            }
            default:
                return Fail();
        }
    }

    const Format* Find(uint32_t fourcc) const {
        for (const Format& format : formats) {
            if (format.fourcc == fourcc)
                return &format;
        }
        return nullptr;
    }
    static int Fail() {
        errno = EINVAL;
        return -1;
    }
};

v4l2_frmsizeenum Discrete(uint32_t width, uint32_t height) {
    v4l2_frmsizeenum size{};
    size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    size.discrete = {width, height};
    return size;
}

v4l2_frmsizeenum Stepwise(uint32_t minW, uint32_t maxW, uint32_t stepW, uint32_t minH,
                          uint32_t maxH, uint32_t stepH) {
    v4l2_frmsizeenum size{};
    size.type = V4L2_FRMSIZE_TYPE_STEPWISE;
    size.stepwise = {minW, maxW, stepW, minH, maxH, stepH};
    return size;
}

v4l2_frmivalenum Interval(uint32_t numerator, uint32_t denominator) {
    v4l2_frmivalenum interval{};
    interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    interval.discrete = {numerator, denominator};
    return interval;
}

// An interval is seconds per frame, so the shortest one is the highest rate. The arguments are
// stored as given, which lets a test pass them the wrong way round.
v4l2_frmivalenum IntervalRange(v4l2_fract shortest, v4l2_fract longest) {
    v4l2_frmivalenum interval{};
    interval.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
    interval.stepwise = {shortest, longest, {1, 1}};
    return interval;
}

// Captures the driver by reference, so the test can read calls from its own object afterwards.
std::optional<CaptureDevice> Describe(FakeDriver& driver) {
    return V4l2DeviceInfo::Describe(
        [&driver](unsigned long request, void* arg) { return driver(request, arg); },
        "/dev/video4");
}

TEST(V4l2DeviceInfoTest, DescribesFormatsSizesAndIntervalsInTheDriversOrder) {
    FakeDriver driver;
    // The first request fails with EINTR, so a device comes out only if that call is repeated.
    driver.interruptions = 1;
    driver.formats = {
        {V4L2_PIX_FMT_YUYV,
         {Discrete(640, 480), Discrete(1280, 720)},
         {Interval(1, 30), Interval(1, 15)}},
        {V4L2_PIX_FMT_MJPEG, {Discrete(1920, 1080)}, {IntervalRange({1, 30}, {1, 5})}},
    };
    const std::optional<CaptureDevice> device = Describe(driver);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->localizedName, std::string(32, 'x').replace(0, 9, "HD Webcam"))
        << "the card text ends with its field";
    EXPECT_EQ(device->uniqueID, device->localizedName + "@usb-0000:00:14.0-3");
    EXPECT_EQ(device->mediaType, CaptureDevice::MediaType::Video);
    EXPECT_EQ(device->inputFormat, "v4l2");
    EXPECT_EQ(device->url, "/dev/video4");

    // One entry for each pair of pixel format and size: two for YUYV, one for MJPEG.
    ASSERT_EQ(device->formats.size(), 3u);
    // A discrete interval becomes a range with two equal ends.
    const FrameRateRange thirty{{1, 30}, {1, 30}};
    const FrameRateRange fifteen{{1, 15}, {1, 15}};
    EXPECT_EQ(device->formats[0].pixelFormat, uint32_t{V4L2_PIX_FMT_YUYV});
    EXPECT_EQ(device->formats[0].dimensions(), (Dimensions{640, 480}));
    EXPECT_EQ(device->formats[0].videoSupportedFrameRateRanges,
              (std::vector<FrameRateRange>{thirty, fifteen}));
    EXPECT_EQ(device->formats[1].dimensions(), (Dimensions{1280, 720}));
    EXPECT_EQ(device->formats[2].pixelFormat, uint32_t{V4L2_PIX_FMT_MJPEG});
    EXPECT_EQ(device->formats[2].videoSupportedFrameRateRanges,
              (std::vector<FrameRateRange>{{{1, 30}, {1, 5}}}));
    EXPECT_DOUBLE_EQ(device->formats[2].videoSupportedFrameRateRanges[0].minFrameRate(), 5.0);
}

TEST(V4l2DeviceInfoTest, NodesThatDoNotCaptureVideoAreLeftOut) {
    FakeDriver metadata;  // a UVC camera's second node
    // The default capabilities still hold VIDEO_CAPTURE, so only the node's own caps can rule it
    // out.
    metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    EXPECT_FALSE(Describe(metadata));

    FakeDriver old;  // no device caps: the whole driver's capabilities count
    old.capabilities = V4L2_CAP_VIDEO_CAPTURE;
    old.deviceCaps = 0;
    EXPECT_TRUE(Describe(old));

    FakeDriver mplane;
    mplane.deviceCaps = V4L2_CAP_VIDEO_CAPTURE_MPLANE;
    EXPECT_FALSE(Describe(mplane));

    EXPECT_FALSE(V4l2DeviceInfo::DescribeNode("/nonexistent/video0"));
}

TEST(V4l2DeviceInfoTest, WhatTheDriverReportsIsBounded) {
    FakeDriver endless;
    endless.endless = true;
    endless.formats = {{V4L2_PIX_FMT_YUYV, {Discrete(640, 480)}, {Interval(1, 30)}}};
    const std::optional<CaptureDevice> device = Describe(endless);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->formats.size(), 1u) << "a repeated format is listed once";
    // One capability query, kMaxPixelFormats format queries, and two calls each for sizes and
    // intervals (the answer, then EINVAL) make kMaxPixelFormats + 5, so the limit leaves one
    // spare.
    EXPECT_LE(endless.calls, 2 + static_cast<int>(V4l2DeviceInfo::kMaxPixelFormats) + 4);

    FakeDriver odd;
    odd.formats = {{V4L2_PIX_FMT_NV12,
                    {Discrete(0, 480), Discrete(20000, 480), Discrete(640, 480)},
                    {Interval(0, 30), Interval(1, 0), Interval(1, 25)}}};
    const std::optional<CaptureDevice> oddDevice = Describe(odd);
    ASSERT_TRUE(oddDevice);
    ASSERT_EQ(oddDevice->formats.size(), 1u) << "zero and oversized sides are dropped";
    EXPECT_EQ(oddDevice->formats[0].videoSupportedFrameRateRanges,
              (std::vector<FrameRateRange>{{{1, 25}, {1, 25}}}))
        << "zero fractions are dropped";
}

// Steps count from the minimum: 640 x 360 fits because 640 - 320 is 20 steps of 16 and 360 - 240
// is 15 steps of 8, while 540 - 240 = 300 is 37.5 steps. In the second case only 100, 400 and 700
// lie on the steps, which leaves the two ends. An end that is also a probe, such as 1280 x 720, is
// listed once.
TEST(V4l2DeviceInfoTest, StepwiseSizesBecomeTheirEndsAndTheProbeSizesOnTheirSteps) {
    const struct {
        const char* name;
        v4l2_frmsizeenum answer;
        std::vector<Dimensions> sizes;
    } cases[] = {
        {"steps of 16 x 8 from 320 x 240 (540 is off the steps)",
         Stepwise(320, 1280, 16, 240, 720, 8),
         {{320, 240}, {640, 360}, {640, 480}, {800, 600}, {1280, 720}}},
        {"steps that miss most probes",
         Stepwise(100, 700, 300, 100, 700, 300),
         {{100, 100}, {700, 700}}},
        {"an empty range", Stepwise(0, 0, 1, 0, 0, 1), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(V4l2DeviceInfo::SizesOf(c.answer), c.sizes);
    }
    // The zero steps must not be used as divisors. The upper end, 1920 x 1080, adds no entry
    // beyond the probes, so the count grows by one only.
    v4l2_frmsizeenum continuous = Stepwise(2, 1920, 0, 2, 1080, 0);
    continuous.type = V4L2_FRMSIZE_TYPE_CONTINUOUS;
    const std::vector<Dimensions> sizes = V4l2DeviceInfo::SizesOf(continuous);
    EXPECT_EQ(sizes.size(), std::size(V4l2DeviceInfo::kProbeSizes) + 1) << "2x2, then the probes";
}

TEST(V4l2DeviceInfoTest, IntervalRangesHaveTheShortestDurationFirst) {
    const std::optional<FrameRateRange> swapped =
        V4l2DeviceInfo::RangeOf(IntervalRange({1, 5}, {1, 30}));
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->minFrameDuration, (FrameDuration{1, 30}));
    EXPECT_DOUBLE_EQ(swapped->maxFrameRate(), 30.0);
    // A zero numerator would mean a frame without duration, which has no finite rate.
    EXPECT_FALSE(V4l2DeviceInfo::RangeOf(IntervalRange({0, 5}, {1, 30})));
    v4l2_frmivalenum unknown = Interval(1, 30);
    // Matches none of the V4L2 interval types, so there is no telling which union member holds the
    // answer.
    unknown.type = 9;
    EXPECT_FALSE(V4l2DeviceInfo::RangeOf(unknown));
}

}  // namespace
}  // namespace vyra
