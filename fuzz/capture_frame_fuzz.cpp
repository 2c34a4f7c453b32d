// Captured video frames as a device driver might hand them over: a layout
// (format, sides, stride) that need not fit the buffer, and buffer bytes
// that need not be a picture (MJPG frames are parsed by the decoder).
// Checks that a conversion reads only the buffer it was given (the
// sanitizers watch), and that a frame it accepts has the claimed size and a
// layout the buffer holds.
//
// Input: byte 0 = format (mod 7: NV12, NV21, YUYV, UYVY, I420, MJPG, RGB24),
// bytes 1-2 width, 3-4 height, 5-6 stride (big-endian); the rest is the
// buffer, exactly as long as it is (a copy, so reading past it shows).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/CaptureFrameConverter.h"
#include "media/PixelBuffer.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Frames above this are only refused or accepted by size, not converted:
// they run the same code as small ones, slower.
constexpr int64_t kMaxFuzzPixels = 1024 * 1024;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

int Read16(const uint8_t* at) {
    return (int{at[0]} << 8) | at[1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7)
        return 0;
    const int format = data[0] % 7;
    const int width = Read16(data + 1);
    const int height = Read16(data + 3);
    const int stride = Read16(data + 5);
    if (int64_t{width} * height > kMaxFuzzPixels)
        return 0;
    const std::vector<uint8_t> buffer(data + 7, data + size);
    const uint8_t* bytes = buffer.empty() ? nullptr : buffer.data();
    const size_t length = buffer.size();

    static vyra::CaptureFrameConverter converter;
    vyra::PixelBuffer image;
    int64_t needed = 0;
    switch (format) {
        case 0:
            image = vyra::CaptureFrameConverter::FromNv12(bytes, length, width, height, stride);
            needed = int64_t{stride} * height * 3 / 2;
            break;
        case 1:
            image = vyra::CaptureFrameConverter::FromNv21(bytes, length, width, height, stride);
            needed = int64_t{stride} * height * 3 / 2;
            break;
        case 2:
            image = vyra::CaptureFrameConverter::FromYuyv(bytes, length, width, height, stride);
            needed = int64_t{stride} * height;
            break;
        case 3:
            image = vyra::CaptureFrameConverter::FromUyvy(bytes, length, width, height, stride);
            needed = int64_t{stride} * height;
            break;
        case 4:
            image = vyra::CaptureFrameConverter::FromI420(bytes, length, width, height, stride);
            // Chroma rows of stride / 2 bytes, rounded down.
            needed = int64_t{stride} * height + int64_t{stride / 2} * height;
            break;
        case 5:
            // The stride's low bit says whether the device's size is known.
            image = stride % 2 == 0 ? converter.FromMjpg(bytes, length)
                                    : converter.FromMjpg(bytes, length, width, height);
            break;
        default:
            image = converter.FromPixelFormat(AV_PIX_FMT_RGB24, bytes, length, width, height);
            needed = int64_t{width} * height * 3;
            break;
    }
    if (image.DataSize() == 0)
        return 0;
    Check(image.Width() > 0 && image.Height() > 0);
    Check(image.Width() % 2 == 0 && image.Height() % 2 == 0);
    Check(image.DataSize() == uint32_t(image.Width()) * uint32_t(image.Height()) * 3 / 2);
    if (format != 5) {
        Check(image.Width() == width && image.Height() == height);
        Check(needed <= static_cast<int64_t>(length));
    } else if (stride % 2 == 1) {
        Check(image.Width() == width && image.Height() == height);
    }
    if (format == 5) {
        // Video range after the decode.
        Check(image.YPlane()[0] >= 16 && image.YPlane()[0] <= 235);
    }
    return 0;
}
