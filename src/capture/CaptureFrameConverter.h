// Turns one captured video frame into a PixelBuffer (YV12: Y, then Cr, then
// Cb) in a single conversion: NV12, NV21, YUYV, UYVY and planar 4:2:0 through
// libyuv, MJPG decoded by TurboJPEG straight to YUV planes, anything else
// through libswscale. The layout the driver reports (size, stride, buffer
// length) is checked before a byte is read: a buffer shorter than the layout
// needs, a stride below the row's bytes, an odd or zero side, or a size over
// the pixel-buffer caps gives an empty image.
//
// The static conversions are pure and safe from any thread. An instance keeps
// a TurboJPEG decoder and a swscale context for reuse, so one thread (a
// camera's video reader) uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/PixelBuffer.h"

struct SwsContext;

namespace vyra {

class CaptureFrameConverter {
public:
    CaptureFrameConverter();
    ~CaptureFrameConverter();
    CaptureFrameConverter(const CaptureFrameConverter&) = delete;
    CaptureFrameConverter& operator=(const CaptureFrameConverter&) = delete;

    // NV12 / NV21: height rows of luma, then height / 2 rows of interleaved
    // chroma (U first in NV12), every row stride bytes apart (V4L2's single
    // planar layout). Needs stride >= width and length >= stride x height x 3/2.
    static PixelBuffer FromNv12(const uint8_t* data, size_t length, int width, int height,
                                int stride);
    static PixelBuffer FromNv21(const uint8_t* data, size_t length, int width, int height,
                                int stride);
    // YUYV / UYVY 4:2:2 packed: height rows of stride >= width x 2 bytes.
    static PixelBuffer FromYuyv(const uint8_t* data, size_t length, int width, int height,
                                int stride);
    static PixelBuffer FromUyvy(const uint8_t* data, size_t length, int width, int height,
                                int stride);
    // Planar 4:2:0 with U first (I420): luma rows of stride >= width bytes,
    // then the U and the V plane with rows of stride / 2 bytes.
    static PixelBuffer FromI420(const uint8_t* data, size_t length, int width, int height,
                                int stride);

    // One JPEG frame decoded to YUV planes and taken from JPEG's full range
    // to video range; 4:2:2, 4:4:4 and the other subsamplings have their
    // chroma scaled to 4:2:0, grey frames get neutral chroma. With width and height above 0 the
    // frame must have that size (the size the device was opened with). Empty for an unreadable
    // header, a size that is odd or over the caps, a colour space other than YCbCr or grey, or a
    // failure of the decoder; a corrupt frame decodes as far as the decoder gets, as camera streams
    // need.
    PixelBuffer FromMjpg(const uint8_t* data, size_t length, int width = 0, int height = 0);
    // Any pixel format libswscale reads (an AVPixelFormat), packed with rows
    // of the format's own width (libavdevice's raw packets). Needs length >=
    // the packed size.
    PixelBuffer FromPixelFormat(int pixelFormat, const uint8_t* data, size_t length, int width,
                                int height);

    // One libavdevice packet of a stream with that codec (an AVCodecID) and
    // pixel format (an AVPixelFormat, for raw video), packed as libavdevice
    // packs raw frames (rows of the format's own width).
    PixelBuffer Convert(int codecID, int pixelFormat, const uint8_t* data, size_t length, int width,
                        int height);

private:
    // FromMjpg before the range conversion.
    PixelBuffer DecodeMjpg(const uint8_t* data, size_t length, int width, int height);

    void* m_jpegDecoder = nullptr;  // tjhandle, made on first use
    SwsContext* m_scaler = nullptr;
    std::vector<uint8_t> m_scratch;  // decoded planes before chroma scaling
};

}  // namespace vyra
