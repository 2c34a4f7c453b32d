/*
 * Checks a captured frame's layout against its buffer and converts it to a 4:2:0 PixelBuffer, with
 * an empty image as the answer to every failure. Convert picks the path by codec and pixel format:
 * the common raw layouts go through libyuv, JPEG through TurboJPEG and a range conversion, and the
 * rest through libswscale. Each path runs LayoutAllowed before it reads samples and writes through
 * PlanesOf, which names the chroma planes. The JPEG and libswscale paths keep their decoder,
 * scratch planes and scaler in the instance between frames, so calls on one instance must not
 * overlap.
 */
#include "capture/CaptureFrameConverter.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vyra {
namespace {

// Row alignment (and end padding) of libswscale's input copies.
constexpr int kSwscaleAlignment = 64;

// Sides, stride and length of a frame against its layout: both sides even
// (the 4:2:0 planes of a PixelBuffer have exactly half of each), within the
// caps, stride at least minStride bytes and the buffer at least needed bytes.
// Everything in 64-bit, since every number came from the driver.
bool LayoutAllowed(const uint8_t* data, size_t length, int width, int height, int64_t stride,
                   int64_t minStride, int64_t needed) {
    // Even sides matter beyond this check: width / 2 and height / 2 are used as exact chroma sizes
    // throughout.
    if (data == nullptr || width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return false;
    if (width > PixelBuffer::kMaxSide || height > PixelBuffer::kMaxSide ||
        int64_t{width} * height > PixelBuffer::kMaxPixels)
        return false;
    // Callers that pass 0 for stride, minStride and needed get just the pointer, side and cap
    // checks, and must compare the length themselves. The sign of needed is tested before the cast
    // to unsigned.
    return stride >= minStride && needed >= 0 && static_cast<uint64_t>(needed) <= length;
}

// The three planes of an image, Cb and Cr under their own names, so that
// no call hands them over in the wrong order.
struct Planes {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    int lumaStride;
    int chromaStride;
};

// Rows in the image are packed, so the strides are the width and half of it. The pointers stay
// owned by the image and are good only while it keeps its storage.
Planes PlanesOf(PixelBuffer& image) {
    return {image.YPlane(), image.UPlane(), image.VPlane(), image.Width(), image.Width() / 2};
}

PixelBuffer FromSemiPlanar(const uint8_t* data, size_t length, int width, int height, int stride,
                           bool uFirst) {
    // The chroma rows are as long as the luma rows but half as many: 640x480 with stride 640 needs
    // 307200 + 153600 = 460800 bytes. These products are formed before LayoutAllowed can reject
    // the sides, hence the 64-bit operands.
    if (!LayoutAllowed(data, length, width, height, stride, width,
                       int64_t{stride} * height + int64_t{stride} * (height / 2)))
        return {};
    PixelBuffer image(width, height);
    // An image without bytes has no planes to write to, so this check precedes PlanesOf in every
    // conversion.
    if (image.DataSize() == 0)
        return {};
    const Planes out = PlanesOf(image);
    const uint8_t* chroma = data + static_cast<size_t>(stride) * height;
    // The two calls differ just in which byte of a chroma pair counts as U; the outputs stay Cb,
    // then Cr. libyuv returns 0 on success, and a failed conversion drops the image.
    const int result =
        uFirst ? libyuv::NV12ToI420(data, stride, chroma, stride, out.y, out.lumaStride, out.cb,
                                    out.chromaStride, out.cr, out.chromaStride, width, height)
               : libyuv::NV21ToI420(data, stride, chroma, stride, out.y, out.lumaStride, out.cb,
                                    out.chromaStride, out.cr, out.chromaStride, width, height);
    return result == 0 ? std::move(image) : PixelBuffer();
}

PixelBuffer FromPacked422(const uint8_t* data, size_t length, int width, int height, int stride,
                          bool yFirst) {
    // Two pixels share four bytes, so a row holds width x 2 bytes: 640x480 with stride 1280 needs
    // 614400 bytes.
    if (!LayoutAllowed(data, length, width, height, stride, int64_t{width} * 2,
                       int64_t{stride} * height))
        return {};
    PixelBuffer image(width, height);
    if (image.DataSize() == 0)
        return {};
    const Planes out = PlanesOf(image);
    const int result =
        yFirst ? libyuv::YUY2ToI420(data, stride, out.y, out.lumaStride, out.cb, out.chromaStride,
                                    out.cr, out.chromaStride, width, height)
               : libyuv::UYVYToI420(data, stride, out.y, out.lumaStride, out.cb, out.chromaStride,
                                    out.cr, out.chromaStride, width, height);
    return result == 0 ? std::move(image) : PixelBuffer();
}

// JPEG frames carry full-range YCbCr (JFIF); a PixelBuffer holds BT.601
// video range (luma 16..235, chroma 16..240). One table per kind of plane.
struct RangeTables {
    uint8_t luma[256];
    uint8_t chroma[256];
    RangeTables() {
        for (int v = 0; v < 256; ++v) {
            // Adding 127 before dividing by 255 rounds to the nearest step: 0 gives 16, 128 gives
            // 126 and 255 gives 235.
            luma[v] = static_cast<uint8_t>(16 + (v * 219 + 127) / 255);
            const int c = (v - 128) * 224;
            // Chroma is scaled around its neutral 128. Integer division cuts towards zero, so the
            // rounding term takes the sign of c: 0 gives 16, 128 stays 128 and 255 gives 240.
            chroma[v] = static_cast<uint8_t>(128 + (c >= 0 ? c + 127 : c - 127) / 255);
        }
    }
};

// Maps the samples in place, so it must run once per decoded image; a second pass would squeeze
// the range again. The tables are built at the first call and then shared by all instances, which
// C++ makes sound for concurrent first calls.
void ToVideoRange(PixelBuffer& image) {
    static const RangeTables tables;
    uint8_t* bytes = image.YPlane();
    const size_t luma = static_cast<size_t>(image.LumaSize());
    // Both chroma planes are handled as one run right behind the luma. They use the same table, so
    // their order does not matter here.
    const size_t chroma = static_cast<size_t>(image.ChromaSize()) * 2;
    for (size_t i = 0; i < luma; ++i) bytes[i] = tables.luma[bytes[i]];
    for (size_t i = luma; i < luma + chroma; ++i) bytes[i] = tables.chroma[bytes[i]];
}

}  // namespace

CaptureFrameConverter::CaptureFrameConverter() = default;

CaptureFrameConverter::~CaptureFrameConverter() {
    if (m_jpegDecoder != nullptr)
        tjDestroy(m_jpegDecoder);
    // sws_freeContext accepts null, so an instance that never scaled needs no test.
    sws_freeContext(m_scaler);
}

PixelBuffer CaptureFrameConverter::FromNv12(const uint8_t* data, size_t length, int width,
                                            int height, int stride) {
    return FromSemiPlanar(data, length, width, height, stride, true);
}

PixelBuffer CaptureFrameConverter::FromNv21(const uint8_t* data, size_t length, int width,
                                            int height, int stride) {
    return FromSemiPlanar(data, length, width, height, stride, false);
}

PixelBuffer CaptureFrameConverter::FromYuyv(const uint8_t* data, size_t length, int width,
                                            int height, int stride) {
    return FromPacked422(data, length, width, height, stride, true);
}

PixelBuffer CaptureFrameConverter::FromUyvy(const uint8_t* data, size_t length, int width,
                                            int height, int stride) {
    return FromPacked422(data, length, width, height, stride, false);
}

PixelBuffer CaptureFrameConverter::FromI420(const uint8_t* data, size_t length, int width,
                                            int height, int stride) {
    const int chromaStride = stride / 2;
    // Each chroma plane has height / 2 rows, so the two together take chromaStride x height bytes.
    if (!LayoutAllowed(data, length, width, height, stride, width,
                       int64_t{stride} * height + int64_t{chromaStride} * height) ||
        chromaStride < width / 2)
        return {};
    PixelBuffer image(width, height);
    if (image.DataSize() == 0)
        return {};
    const Planes out = PlanesOf(image);
    const uint8_t* u = data + static_cast<size_t>(stride) * height;
    const uint8_t* v = u + static_cast<size_t>(chromaStride) * (height / 2);
    const int result =
        libyuv::I420Copy(data, stride, u, chromaStride, v, chromaStride, out.y, out.lumaStride,
                         out.cb, out.chromaStride, out.cr, out.chromaStride, width, height);
    return result == 0 ? std::move(image) : PixelBuffer();
}

PixelBuffer CaptureFrameConverter::FromMjpg(const uint8_t* data, size_t length, int width,
                                            int height) {
    // The decoder leaves JPEG's full range in the image, and an empty image has no samples to map.
    PixelBuffer image = DecodeMjpg(data, length, width, height);
    if (image.DataSize() != 0)
        ToVideoRange(image);
    return image;
}

PixelBuffer CaptureFrameConverter::DecodeMjpg(const uint8_t* data, size_t length, int width,
                                              int height) {
    // The upper limit keeps the cast to unsigned long below exact even where that type has 32
    // bits.
    if (data == nullptr || length == 0 || length > 0xffffffffu)
        return {};
    // A failed creation leaves the handle null, so the next frame tries again.
    if (m_jpegDecoder == nullptr)
        m_jpegDecoder = tjInitDecompress();
    if (m_jpegDecoder == nullptr)
        return {};
    const auto size = static_cast<unsigned long>(length);
    int jpegWidth = 0;
    int jpegHeight = 0;
    int subsampling = -1;
    int colorspace = -1;
    if (tjDecompressHeader3(m_jpegDecoder, data, size, &jpegWidth, &jpegHeight, &subsampling,
                            &colorspace) != 0)
        return {};
    // Both sizes at 0 accept whatever the header says. As soon as one is above 0 both must match,
    // so 640 with a height of 0 refuses the frame.
    if ((width > 0 || height > 0) && (jpegWidth != width || jpegHeight != height))
        return {};
    // Decoding to YUV planes does no colour conversion, so samples of an RGB or CMYK JPEG would
    // land in the planes as if they were YCbCr.
    if (colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY)
        return {};
    if (subsampling < 0 || subsampling >= TJ_NUMSAMP)
        return {};
    // The header's size is checked like a driver's: even, within the caps.
    if (!LayoutAllowed(data, length, jpegWidth, jpegHeight, 0, 0, 0))
        return {};
    PixelBuffer image(jpegWidth, jpegHeight);
    if (image.DataSize() == 0)
        return {};
    const Planes out = PlanesOf(image);

    // TurboJPEG reports a damaged but decodable frame as an error too; the error code tells such a
    // warning from a fatal failure, and the warning keeps the picture.
    auto decode = [&](uint8_t** planes, int* strides) {
        const int result = tjDecompressToYUVPlanes(m_jpegDecoder, data, size, planes, jpegWidth,
                                                   strides, jpegHeight, 0);
        return result == 0 || tjGetErrorCode(m_jpegDecoder) == TJERR_WARNING;
    };

    // TurboJPEG writes planes of its own computed sizes. It may write straight into the image only
    // if those equal the image's, or it would run past a row or plane.
    if (subsampling == TJSAMP_420 && tjPlaneWidth(0, jpegWidth, subsampling) == jpegWidth &&
        tjPlaneHeight(0, jpegHeight, subsampling) == jpegHeight) {
        uint8_t* planes[3] = {out.y, out.cb, out.cr};
        int strides[3] = {out.lumaStride, out.chromaStride, out.chromaStride};
        return decode(planes, strides) ? std::move(image) : PixelBuffer();
    }

    // Other subsamplings decode into planes of the decoder's own sizes
    // (padded to whole blocks), then the chroma is scaled to 4:2:0.
    const int lumaWidth = tjPlaneWidth(0, jpegWidth, subsampling);
    const int lumaHeight = tjPlaneHeight(0, jpegHeight, subsampling);
    // A grey JPEG has no chroma planes to ask sizes for, so they count as 0 and take no scratch
    // room.
    const bool grey = subsampling == TJSAMP_GRAY;
    const int chromaWidth = grey ? 0 : tjPlaneWidth(1, jpegWidth, subsampling);
    const int chromaHeight = grey ? 0 : tjPlaneHeight(1, jpegHeight, subsampling);
    if (lumaWidth < jpegWidth || lumaHeight < jpegHeight || chromaWidth < 0 || chromaHeight < 0)
        return {};
    const bool lumaInPlace = lumaWidth == jpegWidth && lumaHeight == jpegHeight;
    // Kept from frame to frame: a camera's frames all need the same room.
    std::vector<uint8_t>& scratch = m_scratch;
    // Luma needs scratch room only when it is padded. A 640x480 4:2:2 frame decodes its luma in
    // place and has chroma planes of 320x480, so it needs 2 x 153600 = 307200 bytes.
    scratch.resize((lumaInPlace ? 0 : static_cast<size_t>(lumaWidth) * lumaHeight) +
                   static_cast<size_t>(chromaWidth) * chromaHeight * 2);
    uint8_t* luma = lumaInPlace ? out.y : scratch.data();
    // These pointers are taken after the resize, which may move the storage. The scratch order is
    // luma if present, then Cb, then Cr.
    uint8_t* cb = scratch.data() + (lumaInPlace ? 0 : static_cast<size_t>(lumaWidth) * lumaHeight);
    uint8_t* cr = cb + static_cast<size_t>(chromaWidth) * chromaHeight;
    uint8_t* planes[3] = {luma, grey ? nullptr : cb, grey ? nullptr : cr};
    int strides[3] = {lumaInPlace ? out.lumaStride : lumaWidth, chromaWidth, chromaWidth};
    if (!decode(planes, strides))
        return {};
    // The copy takes the picture's own columns and rows and leaves the padding behind.
    if (!lumaInPlace)
        libyuv::CopyPlane(luma, lumaWidth, out.y, out.lumaStride, jpegWidth, jpegHeight);
    if (grey) {
        // One fill from Cr covers both planes, since Cb follows Cr directly in the image. The
        // value 128 is neutral and is unchanged by the later range conversion.
        std::memset(out.cr, 128, static_cast<size_t>(image.ChromaSize()) * 2);
        return image;
    }
    // Scaling over whole blocks keeps the padding's samples out of the edge.
    const int usedChromaWidth = static_cast<int>(int64_t{chromaWidth} * jpegWidth / lumaWidth);
    // Both sizes shrink by the picture's share of the padded luma, rounded down: a chroma width of
    // 161 for a 642 wide picture in 644 luma columns gives 161 x 642 / 644 = 160.
    const int usedChromaHeight = static_cast<int>(int64_t{chromaHeight} * jpegHeight / lumaHeight);
    // The source stride stays the full chromaWidth although fewer columns are used. For 4:2:2 the
    // width already fits, and the box filter averages pairs of rows into one.
    libyuv::ScalePlane(cb, chromaWidth, usedChromaWidth, usedChromaHeight, out.cb, out.chromaStride,
                       jpegWidth / 2, jpegHeight / 2, libyuv::kFilterBox);
    libyuv::ScalePlane(cr, chromaWidth, usedChromaWidth, usedChromaHeight, out.cr, out.chromaStride,
                       jpegWidth / 2, jpegHeight / 2, libyuv::kFilterBox);
    return image;
}

PixelBuffer CaptureFrameConverter::FromPixelFormat(int pixelFormat, const uint8_t* data,
                                                   size_t length, int width, int height) {
    const auto format = static_cast<AVPixelFormat>(pixelFormat);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Hardware formats describe surfaces rather than plain sample bytes, and bitstream formats
    // pack values without byte boundaries; neither suits the plane copies below.
    if (descriptor == nullptr ||
        (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0 ||
        sws_isSupportedInput(format) <= 0)
        return {};
    // This bounds the sides before libavutil computes sizes from them; the buffer length is
    // compared separately below.
    if (!LayoutAllowed(data, length, width, height, 0, 0, 0))
        return {};
    // Alignment 1 means rows without padding. Errors come back negative, so the sign is tested
    // before the cast to size_t.
    const int needed = av_image_get_buffer_size(format, width, height, 1);
    if (needed <= 0 || static_cast<size_t>(needed) > length)
        return {};
    uint8_t* source[4] = {};
    int sourceStrides[4] = {};
    // This only sets pointers and strides into data; no samples are copied yet.
    if (av_image_fill_arrays(source, sourceStrides, data, format, width, height, 1) < 0)
        return {};
    // libswscale reads its input rows in whole vector widths, past their
    // ends. libavdevice's packets carry padding for that, a caller's buffer
    // need not, so the rows go into aligned rows with room to spare first.
    uint8_t* padded[4] = {};
    int paddedStrides[4] = {};
    if (av_image_alloc(padded, paddedStrides, width, height, format, kSwscaleAlignment) < 0)
        return {};
    // av_image_alloc puts all planes in one block that starts at the first pointer, so freeing
    // that pointer releases them all on every return below.
    const std::unique_ptr<uint8_t, void (*)(void*)> paddedBytes(padded[0], av_free);
    av_image_copy(padded, paddedStrides, const_cast<const uint8_t**>(source), sourceStrides, format,
                  width, height);
    // Its output rows are written in whole vector widths too, so they go
    // to padded rows as well and are copied out.
    uint8_t* converted[4] = {};
    int convertedStrides[4] = {};
    if (av_image_alloc(converted, convertedStrides, width, height, AV_PIX_FMT_YUV420P,
                       kSwscaleAlignment) < 0)
        return {};
    const std::unique_ptr<uint8_t, void (*)(void*)> convertedBytes(converted[0], av_free);
    // The cached context is reused while sizes and formats stay the same; otherwise libswscale
    // frees it and makes a new one. The result must replace m_scaler even when null, because the
    // old pointer may be gone.
    m_scaler = sws_getCachedContext(m_scaler, width, height, format, width, height,
                                    AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (m_scaler == nullptr)
        return {};
    // The return value is the number of rows written, so anything but the full height counts as a
    // failure.
    if (sws_scale(m_scaler, padded, paddedStrides, 0, height, converted, convertedStrides) !=
        height)
        return {};
    PixelBuffer image(width, height);
    if (image.DataSize() == 0)
        return {};
    const Planes out = PlanesOf(image);
    // YUV420P has U before V; passing the image's planes by name puts them in its own order.
    libyuv::I420Copy(converted[0], convertedStrides[0], converted[1], convertedStrides[1],
                     converted[2], convertedStrides[2], out.y, out.lumaStride, out.cb,
                     out.chromaStride, out.cr, out.chromaStride, width, height);
    return image;
}

PixelBuffer CaptureFrameConverter::Convert(int codecID, int pixelFormat, const uint8_t* data,
                                           size_t length, int width, int height) {
    // JPEG goes first because it carries its own size, so a width and height of 0 are still
    // acceptable here.
    if (codecID == AV_CODEC_ID_MJPEG)
        return FromMjpg(data, length, width, height);
    // Bounded first: the strides below are products of these.
    if (codecID != AV_CODEC_ID_RAWVIDEO || width <= 0 || height <= 0 ||
        width > PixelBuffer::kMaxSide || height > PixelBuffer::kMaxSide)
        return {};
    // Raw packets have no row padding, so strides follow from the width: a 640 wide frame has 640
    // bytes per luma row, or 1280 when packed as 4:2:2.
    switch (pixelFormat) {
        case AV_PIX_FMT_NV12:
            return FromNv12(data, length, width, height, width);
        case AV_PIX_FMT_NV21:
            return FromNv21(data, length, width, height, width);
        case AV_PIX_FMT_YUYV422:
            return FromYuyv(data, length, width, height, width * 2);
        case AV_PIX_FMT_UYVY422:
            return FromUyvy(data, length, width, height, width * 2);
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            return FromI420(data, length, width, height, width);
        default:
            return FromPixelFormat(pixelFormat, data, length, width, height);
    }
}

}  // namespace vyra
