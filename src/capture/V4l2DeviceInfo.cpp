/*
 * Builds a CaptureDevice record from a V4L2 node's ioctl answers. Describe drives the work: once
 * the node proves to capture video, each new pixel format goes to FormatsOf, which expands every
 * frame-size answer through SizesOf and asks RangesOf for the frame intervals at each size. Each
 * enumeration counts an index up from 0 until the ioctl fails or a cap is reached, so a failure
 * there means the end of the list rather than an error. DescribeNode only supplies an ioctl bound
 * to a descriptor that it opens and closes itself.
 */
#include "capture/V4l2DeviceInfo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/PixelBuffer.h"

namespace vyra {
namespace {

using Dimensions = CaptureDeviceFormat::Dimensions;
using FrameDuration = CaptureDeviceFormat::FrameDuration;
using FrameRateRange = CaptureDeviceFormat::FrameRateRange;

// A driver may be interrupted mid-answer; anything else ends the enumeration.
int Ask(const V4l2DeviceInfo::Ioctl& ioctl, unsigned long request, void* arg) {
    int result;
    do {
        result = ioctl(request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

bool SizeAllowed(uint32_t width, uint32_t height) {
    // The area is multiplied in 64 bits because a 32-bit product can wrap: 65536 x 65536 would
    // come out as 0 and pass.
    return width > 0 && height > 0 && width <= uint32_t{PixelBuffer::kMaxSide} &&
           height <= uint32_t{PixelBuffer::kMaxSide} &&
           uint64_t{width} * height <= uint64_t(PixelBuffer::kMaxPixels);
}

// V4L2 gives a frame interval in seconds, so 1/30 means 30 frames a second. A zero on either side
// gives no usable duration or rate.
std::optional<FrameDuration> DurationOf(const v4l2_fract& fraction) {
    if (fraction.numerator == 0 || fraction.denominator == 0)
        return std::nullopt;
    return FrameDuration{fraction.numerator, fraction.denominator};
}

// Steps count from the minimum, not from zero: with minimum 48 and step 32, 640 is off step
// because 592 is not a multiple of 32. The range check comes first so that the unsigned
// subtraction cannot wrap, and step 0 accepts every value in range without dividing by zero.
bool OnStep(uint32_t value, uint32_t minimum, uint32_t maximum, uint32_t step) {
    if (value < minimum || value > maximum)
        return false;
    return step == 0 || (value - minimum) % step == 0;
}

}  // namespace

bool V4l2DeviceInfo::CapturesVideo(const v4l2_capability& capability) {
    // The capabilities field covers the whole physical device, while device_caps covers this node
    // alone. A camera's metadata node would pass for a video node if the first were used when the
    // second is filled in.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                              ? capability.device_caps
                              : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

std::string V4l2DeviceInfo::FieldText(const uint8_t* field, size_t size) {
    // When the driver fills the field without a NUL, find returns the end and the whole field is
    // taken, with no read past it.
    const uint8_t* end = std::find(field, field + size, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(end - field));
}

std::vector<Dimensions> V4l2DeviceInfo::SizesOf(const v4l2_frmsizeenum& answer) {
    std::vector<Dimensions> sizes;
    // Range ends and probe sizes can coincide, so duplicates are dropped here and the first place
    // is kept. A continuous range from 640x480 to 1280x720 gives 640x480, 800x600, 960x540 and
    // 1280x720.
    auto add = [&sizes](uint32_t width, uint32_t height) {
        if (!SizeAllowed(width, height))
            return;
        const Dimensions size{static_cast<int32_t>(width), static_cast<int32_t>(height)};
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
            sizes.push_back(size);
    };
    if (answer.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        add(answer.discrete.width, answer.discrete.height);
        return sizes;
    }
    // The answer is a union, so its stepwise part is read only for the two types that fill it; an
    // unknown type yields no sizes.
    if (answer.type != V4L2_FRMSIZE_TYPE_STEPWISE && answer.type != V4L2_FRMSIZE_TYPE_CONTINUOUS)
        return sizes;
    const v4l2_frmsize_stepwise& range = answer.stepwise;
    // Step 0 makes OnStep accept any size within a continuous range, whatever the driver left in
    // its step fields.
    const uint32_t stepWidth = answer.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 0 : range.step_width;
    const uint32_t stepHeight = answer.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 0 : range.step_height;
    add(range.min_width, range.min_height);
    for (const Dimensions& probe : kProbeSizes) {
        const auto width = static_cast<uint32_t>(probe.width);
        const auto height = static_cast<uint32_t>(probe.height);
        if (OnStep(width, range.min_width, range.max_width, stepWidth) &&
            OnStep(height, range.min_height, range.max_height, stepHeight))
            add(width, height);
    }
    // An upper end beyond the pixel-buffer caps is dropped by add, leaving the lower end and the
    // probes that fit.
    add(range.max_width, range.max_height);
    return sizes;
}

std::optional<FrameRateRange> V4l2DeviceInfo::RangeOf(const v4l2_frmivalenum& answer) {
    if (answer.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        const std::optional<FrameDuration> interval = DurationOf(answer.discrete);
        if (!interval)
            return std::nullopt;
        return FrameRateRange{*interval, *interval};
    }
    if (answer.type != V4L2_FRMIVAL_TYPE_STEPWISE && answer.type != V4L2_FRMIVAL_TYPE_CONTINUOUS)
        return std::nullopt;
    // Only the two ends are kept; the step between them is not. These are durations, so the
    // shortest interval is the highest frame rate.
    const std::optional<FrameDuration> shortest = DurationOf(answer.stepwise.min);
    const std::optional<FrameDuration> longest = DurationOf(answer.stepwise.max);
    if (!shortest || !longest)
        return std::nullopt;
    // A driver with the ends swapped still means the same range.
    if (shortest->Seconds() > longest->Seconds())
        return FrameRateRange{*longest, *shortest};
    return FrameRateRange{*shortest, *longest};
}

std::vector<FrameRateRange> V4l2DeviceInfo::RangesOf(const Ioctl& ioctl, uint32_t pixelFormat,
                                                     const Dimensions& size) {
    std::vector<FrameRateRange> ranges;
    for (uint32_t index = 0; index < kMaxFrameIntervals; ++index) {
        // The ioctl writes into the struct it is given, so each turn starts from a zeroed one with
        // the query fields set again.
        v4l2_frmivalenum answer{};
        answer.index = index;
        answer.pixel_format = pixelFormat;
        answer.width = static_cast<uint32_t>(size.width);
        answer.height = static_cast<uint32_t>(size.height);
        if (Ask(ioctl, VIDIOC_ENUM_FRAMEINTERVALS, &answer) != 0)
            break;
        // An unusable interval is skipped without ending the loop, since later indexes may still
        // hold valid ones. The list can end up empty, and FormatsOf then still lists the size.
        if (const std::optional<FrameRateRange> range = RangeOf(answer))
            ranges.push_back(*range);
        // A stepwise answer is the only one.
        if (answer.type != V4L2_FRMIVAL_TYPE_DISCRETE)
            break;
    }
    return ranges;
}

std::vector<CaptureDeviceFormat> V4l2DeviceInfo::FormatsOf(const Ioctl& ioctl,
                                                           uint32_t pixelFormat) {
    std::vector<CaptureDeviceFormat> formats;
    for (uint32_t index = 0; index < kMaxFrameSizes; ++index) {
        v4l2_frmsizeenum answer{};
        answer.index = index;
        answer.pixel_format = pixelFormat;
        if (Ask(ioctl, VIDIOC_ENUM_FRAMESIZES, &answer) != 0)
            break;
        for (const Dimensions& size : SizesOf(answer)) {
            CaptureDeviceFormat format;
            format.pixelFormat = pixelFormat;
            format.width = size.width;
            format.height = size.height;
            // Intervals are asked for per size because a driver may offer a large frame only at
            // lower rates than a small one.
            format.videoSupportedFrameRateRanges = RangesOf(ioctl, pixelFormat, size);
            formats.push_back(std::move(format));
        }
        // A stepwise or continuous answer describes the full range at index 0, so there is no
        // further index to ask for.
        if (answer.type != V4L2_FRMSIZE_TYPE_DISCRETE)
            break;
    }
    return formats;
}

std::optional<CaptureDevice> V4l2DeviceInfo::Describe(const Ioctl& ioctl, const std::string& node) {
    v4l2_capability capability{};
    if (Ask(ioctl, VIDIOC_QUERYCAP, &capability) != 0 || !CapturesVideo(capability))
        return std::nullopt;
    CaptureDevice device;
    device.localizedName = FieldText(capability.card, sizeof capability.card);
    device.uniqueID =
        device.localizedName + "@" + FieldText(capability.bus_info, sizeof capability.bus_info);
    device.mediaType = CaptureDevice::MediaType::Video;
    device.inputFormat = "v4l2";
    device.url = node;

    std::vector<uint32_t> seen;
    // A repeated format still uses up an index, so a driver that gives the same answer for ever is
    // left after kMaxPixelFormats turns.
    for (uint32_t index = 0; index < kMaxPixelFormats; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        // This is the single-planar buffer type, matching the capability that CapturesVideo tests.
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ask(ioctl, VIDIOC_ENUM_FMT, &description) != 0)
            break;
        // A driver that repeats a format would repeat all its sizes.
        if (std::find(seen.begin(), seen.end(), description.pixelformat) != seen.end())
            continue;
        seen.push_back(description.pixelformat);
        for (CaptureDeviceFormat& format : FormatsOf(ioctl, description.pixelformat))
            device.formats.push_back(std::move(format));
    }
    return device;
}

std::optional<CaptureDevice> V4l2DeviceInfo::DescribeNode(const std::string& node) {
    // O_CLOEXEC keeps the descriptor from leaking into child processes started while the node is
    // open.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The descriptor is needed only during this call: the record keeps the node's path, not the
    // descriptor, so it stays usable after the close.
    std::optional<CaptureDevice> device = Describe(
        [fd](unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }, node);
    ::close(fd);
    return device;
}

}  // namespace vyra
