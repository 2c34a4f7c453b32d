// JPEG frames as network cameras send them: the header reader and both
// decoders on arbitrary bytes. Checks that a decoded image has exactly the
// size the header claims, that sizes over the caps never decode, and that
// both decoders agree on what decodes.
//
// Input: the JPEG file bytes. Headers within the caps but above kMaxFuzzPixels
// are only read, not decoded: they run the same code as small ones, and a
// decode of tens of megapixels of missing data would only slow the search.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/ByteBuffer.h"
#include "media/JpegCodec.h"
#include "media/PixelBuffer.h"
#include "media/RgbaImage.h"

namespace {

constexpr int64_t kMaxFuzzPixels = 1024 * 1024;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<vyra::JpegSize> header = vyra::ReadJpegSize(data, size);
    if (header) {
        Check(header->width >= 0 && header->width <= 65535);
        Check(header->height >= 0 && header->height <= 65535);
    }
    const bool allowed = header && vyra::RgbaImage::SizeAllowed(header->width, header->height);
    if (allowed && int64_t{header->width} * header->height > kMaxFuzzPixels)
        return 0;

    const vyra::ByteBuffer jpeg(data, static_cast<unsigned>(size));
    const uint64_t runs = vyra::JpegDecoderRunCount();
    const vyra::PixelBuffer yuv = vyra::DecodeJpegToYuv(jpeg);
    const vyra::RgbaImage rgba = vyra::DecodeJpegToRgba(jpeg);
    // Refused sizes never reach the decoder.
    Check(allowed || vyra::JpegDecoderRunCount() == runs);
    if (yuv.DataSize() != 0) {
        Check(allowed);
        Check(yuv.Width() == header->width && yuv.Height() == header->height);
        Check(yuv.YPlane()[0] >= 16 && yuv.YPlane()[0] <= 235);
    }
    if (!rgba.Empty())
        Check(allowed && rgba.Width() == header->width && rgba.Height() == header->height);
    Check((yuv.DataSize() != 0) == !rgba.Empty());
    return 0;
}
