// What a V4L2 video node says about itself through its ioctls: whether it
// captures video (VIDIOC_QUERYCAP), its pixel formats (VIDIOC_ENUM_FMT),
// their frame sizes (VIDIOC_ENUM_FRAMESIZES) and frame intervals
// (VIDIOC_ENUM_FRAMEINTERVALS), as a CaptureDevice record. The ioctl is a
// function, so tests play a driver. Everything the driver reports is
// bounded: enumerations stop at a cap, strings at their field, sizes at the
// pixel-buffer caps, and zero fractions are dropped.
// Stateless functions; safe from any thread.
#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDevice.h"
#include "capture/CaptureDeviceFormat.h"

namespace vyra {

class V4l2DeviceInfo {
public:
    // ioctl(fd, request, arg) of one open node: 0 or -1 with errno set.
    using Ioctl = std::function<int(unsigned long request, void* arg)>;

    // Enumerations of one kind end at these counts whatever the driver says.
    static constexpr uint32_t kMaxPixelFormats = 64;
    static constexpr uint32_t kMaxFrameSizes = 64;
    static constexpr uint32_t kMaxFrameIntervals = 32;
    // Sizes tried inside a stepwise or continuous frame-size range.
    static constexpr CaptureDeviceFormat::Dimensions kProbeSizes[] = {
        {160, 120}, {320, 240},  {640, 360},  {640, 480},  {800, 600},
        {960, 540}, {1024, 768}, {1280, 720}, {1280, 960}, {1920, 1080}};

    // The node's record with the card and bus as its ID ("card@bus"), which
    // the catalogue replaces by the node's /dev/v4l/by-id name when it has
    // one; nullopt when the node does not answer VIDIOC_QUERYCAP or does not
    // capture single-planar video.
    static std::optional<CaptureDevice> Describe(const Ioctl& ioctl, const std::string& node);
    // Opens the node (non-blocking, so a busy device never stalls a listing)
    // and describes it.
    static std::optional<CaptureDevice> DescribeNode(const std::string& node);

    // The device node captures video: V4L2_CAP_VIDEO_CAPTURE among the
    // node's own capabilities (device_caps when the driver fills them).
    static bool CapturesVideo(const v4l2_capability& capability);
    // A fixed-size driver string up to its first NUL or its end.
    static std::string FieldText(const uint8_t* field, size_t size);
    // The sizes one VIDIOC_ENUM_FRAMESIZES answer stands for: the discrete
    // size, or the range's ends and the probe sizes on its steps. Sizes with
    // a side of 0 or over the caps are left out.
    static std::vector<CaptureDeviceFormat::Dimensions> SizesOf(const v4l2_frmsizeenum& answer);
    // The range one VIDIOC_ENUM_FRAMEINTERVALS answer stands for (a discrete
    // interval has equal ends); nullopt for a zero or unknown interval.
    static std::optional<CaptureDeviceFormat::FrameRateRange> RangeOf(
        const v4l2_frmivalenum& answer);

private:
    static std::vector<CaptureDeviceFormat> FormatsOf(const Ioctl& ioctl, uint32_t pixelFormat);
    static std::vector<CaptureDeviceFormat::FrameRateRange> RangesOf(
        const Ioctl& ioctl, uint32_t pixelFormat, const CaptureDeviceFormat::Dimensions& size);
};

}  // namespace vyra
