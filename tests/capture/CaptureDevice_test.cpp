#include "capture/CaptureDevice.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <optional>
#include <string>
#include <vector>

namespace vyra {
namespace {

using Dimensions = CaptureDeviceFormat::Dimensions;

CaptureDevice DeviceWithSizes(const std::vector<Dimensions>& sizes,
                              uint32_t pixelFormat = V4L2_PIX_FMT_YUYV) {
    CaptureDevice device;
    device.uniqueID = "usb-Test_Camera-video-index0";
    for (const Dimensions& size : sizes) {
        CaptureDeviceFormat format;
        format.pixelFormat = pixelFormat;
        format.width = size.width;
        format.height = size.height;
        device.formats.push_back(format);
    }
    return device;
}

std::optional<Dimensions> SizeOf(const std::optional<CaptureDeviceFormat>& format) {
    if (!format)
        return std::nullopt;
    return format->dimensions();
}

TEST(CaptureDeviceTest, ChoosesTheStandardAndWidescreenFormatClosestTo480Lines) {
    const struct {
        const char* name;
        std::vector<Dimensions> sizes;
        std::optional<Dimensions> standard;
        std::optional<Dimensions> widescreen;
    } cases[] = {
        {"4:3 exact, 16:9 and a taller 4:3",
         {{640, 480}, {1280, 720}, {1280, 960}},
         Dimensions{640, 480},
         Dimensions{1280, 720}},
        {"differences 240 and 0", {{320, 240}, {640, 480}}, Dimensions{640, 480}, std::nullopt},
        {"neither 4:3 nor 16:9 is ever chosen",
         {{352, 288}, {176, 144}},
         std::nullopt,
         std::nullopt},
        {"CIF beside a 4:3 size", {{352, 288}, {160, 120}}, Dimensions{160, 120}, std::nullopt},
        // 360 and 600 lie 120 from 480: the earlier one wins.
        {"a tie keeps the device's order",
         {{800, 600}, {480, 360}, {640, 360}, {1280, 720}},
         Dimensions{800, 600},
         Dimensions{640, 360}},
        {"no formats", {}, std::nullopt, std::nullopt},
        // 854 x 9 / 16 = 480 in integer arithmetic.
        {"integer ratio", {{854, 480}, {1920, 1080}}, std::nullopt, Dimensions{854, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureDevice device = DeviceWithSizes(c.sizes);
        EXPECT_EQ(SizeOf(device.standardFormatClosestToHeight(480)), c.standard);
        EXPECT_EQ(SizeOf(device.widescreenFormatClosestToHeight(480)), c.widescreen);
        EXPECT_EQ(device.widescreenAvailable(), c.widescreen.has_value());
    }
}

TEST(CaptureDeviceTest, FormatsOfAnAspectRatioKeepTheDevicesOrder) {
    const CaptureDevice device =
        DeviceWithSizes({{1280, 960}, {1280, 720}, {320, 240}, {640, 480}, {352, 288}});
    std::vector<Dimensions> standard;
    for (const CaptureDeviceFormat& format : device.standardFormats())
        standard.push_back(format.dimensions());
    EXPECT_EQ(standard, (std::vector<Dimensions>{{1280, 960}, {320, 240}, {640, 480}}));
    EXPECT_EQ(device.formatsWithAspectRatioWidth(11, 9).size(), 1u) << "352x288";
    EXPECT_TRUE(device.formatsWithAspectRatioWidth(0, 9).empty());
}

TEST(CaptureDeviceTest, MediaTypesAndVirtualDevices) {
    CaptureDevice device;
    const struct {
        CaptureDevice::MediaType type;
        bool video;
        bool audio;
    } types[] = {
        {CaptureDevice::MediaType::Video, true, false},
        {CaptureDevice::MediaType::Audio, false, true},
        {CaptureDevice::MediaType::Muxed, true, true},
    };
    for (const auto& t : types) {
        device.mediaType = t.type;
        EXPECT_EQ(device.videoAvailable(), t.video);
        EXPECT_EQ(device.audioAvailable(), t.audio);
    }

    const std::optional<CaptureDevice> lavfi = CaptureDevice::Lavfi(
        "lavfi:testsrc2=size=320x240:rate=15", CaptureDevice::MediaType::Video);
    ASSERT_TRUE(lavfi);
    EXPECT_EQ(lavfi->inputFormat, "lavfi");
    EXPECT_EQ(lavfi->url, "testsrc2=size=320x240:rate=15");
    EXPECT_TRUE(lavfi->IsVirtual());
    EXPECT_TRUE(lavfi->formats.empty());
    EXPECT_FALSE(CaptureDevice::Lavfi("lavfi:", CaptureDevice::MediaType::Video));
    EXPECT_FALSE(CaptureDevice::Lavfi("usb-lavfi:x", CaptureDevice::MediaType::Video));
}

}  // namespace
}  // namespace vyra
