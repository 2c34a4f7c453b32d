// JPEG in and out for the media core, on TurboJPEG: the size a JPEG header
// claims, decoding to a PixelBuffer (for detection, the recorder and
// viewers) or to an RGBA bitmap (for scaling), and encoding an RGBA bitmap.
// Every decoder reads the header first and refuses a size outside the image
// caps (a side above 16384 or more than 64 Mpx) before anything is
// allocated. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/ByteBuffer.h"
#include "media/PixelBuffer.h"
#include "media/RgbaImage.h"

namespace vyra {

struct JpegSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The width and height of the first frame header (any SOFn) of a JPEG file:
// SOI, then marker segments walked by their lengths, with fill bytes and
// stray bytes between segments skipped as decoders do. Nullopt when the
// bytes do not start with SOI, scanning ends (scan data, EOI, end of input)
// before a frame header, or a segment is malformed. The sizes are as stored
// (0 .. 65535); callers check them against their caps.
std::optional<JpegSize> ReadJpegSize(const uint8_t* data, size_t length);

// The JPEG decoded and converted to YV12 with the BT.601 video-range
// coefficients: per pixel, in double precision,
//   Y  =  0.257 R + 0.504 G + 0.098 B + 16
//   Cb = -0.148 R - 0.291 G + 0.439 B + 128
//   Cr =  0.439 R - 0.368 G - 0.071 B + 128
// each clamped to 0..255 and truncated; chroma is the truncated mean of each
// 2x2 block (pixel rows 2i, 2i + 1 and columns 2j, 2j + 1 for i below
// height / 2 and j below width / 2). Empty when the header is unreadable, a
// side is 0 or the size is over the caps, or the decoder fails; data that
// ends early or is corrupt in places decodes as far as the decoder gets
// (as camera streams need).
PixelBuffer DecodeJpegToYuv(const ByteBuffer& jpeg);

// The JPEG as an RGBA bitmap (the fourth byte 255); empty on the conditions of
// DecodeJpegToYuv.
RgbaImage DecodeJpegToRgba(const ByteBuffer& jpeg);

// A baseline 4:2:0 JPEG of width x height pixels read from rgba (4 bytes per
// pixel, the fourth ignored, rows of stride bytes) at quality 1..100. Empty
// for a null image, a size over the caps, a stride below width x 4, a
// quality out of range or a failure of the encoder.
ByteBuffer EncodeRgbaJpeg(const uint8_t* rgba, int width, int height, int stride, int quality);

// Runs of the JPEG decoder since the process started, counted as each
// begins: tests and benchmarks check with it that work is skipped (frames
// nobody needs, sizes over the caps).
uint64_t JpegDecoderRunCount();

// The JPEG quality for a compression factor 0..1 (1 best): factor x 100
// rounded, within 1..100. Nullopt for a factor that is not a number.
std::optional<int> JpegQualityForCompression(float compression);

}  // namespace vyra
