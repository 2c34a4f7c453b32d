/*
 * Scales and encodes RGBA pixels without copying the input first: the public functions wrap the
 * caller's memory in a view that owns nothing, so that memory must stay put until they return. For
 * a scaled JPEG the view is cut to a square if the target is one, split into colour planes,
 * scaled, merged into a new bitmap and encoded. Bad input, refused sizes and failed allocations
 * all come back as an empty result. No state is kept between calls.
 */
#include "media/ImageScaling.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "media/JpegCodec.h"

namespace vyra {

namespace {

constexpr float kEventPictureCompression = 0.5f;

// A region of an RGBA bitmap read in place.
struct RgbaView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Bytes from one row to the next; it can exceed width * 4 once a view is cut to its square.
    int stride = 0;
};

// width x height x 4 bytes at rgba, or nothing when they are not all there.
std::optional<RgbaView> ViewOf(const ByteBuffer& rgba, int width, int height) {
    // The product is taken in 64 bits so that it cannot overflow int. Surplus bytes are accepted
    // and ignored.
    if (rgba.Data() == nullptr || !RgbaImage::SizeAllowed(width, height) ||
        rgba.Length() < int64_t{width} * height * 4)
        return std::nullopt;
    return RgbaView{rgba.Data(), width, height, width * 4};
}

// Each colour byte scaled as a plane of its own: libyuv's box filter works
// for any ratio on planes, while on packed pixels it falls back to bilinear
// for ratios that are not whole, which aliases badly at thumbnail sizes. The
// fourth byte comes out as 255.
RgbaImage Scale(const RgbaView& source, int width, int height) {
    if (source.pixels == nullptr || !RgbaImage::SizeAllowed(width, height))
        return {};
    RgbaImage scaled(width, height);
    if (scaled.Empty())
        return {};
    const size_t sourceArea = static_cast<size_t>(source.width) * source.height;
    const size_t targetArea = static_cast<size_t>(width) * height;
    // One block holds three source planes, then three target planes: 640 x 480 to 312 x 234 takes
    // 3 * (307200 + 73008) = 1140624 bytes.
    const std::unique_ptr<uint8_t[]> planes(new (std::nothrow)
                                                uint8_t[3 * (sourceArea + targetArea)]);
    if (!planes)
        return {};
    uint8_t* from[3] = {planes.get(), planes.get() + sourceArea, planes.get() + 2 * sourceArea};
    uint8_t* to[3];
    for (int k = 0; k < 3; ++k) to[k] = planes.get() + 3 * sourceArea + k * targetArea;
    // libyuv's ARGB lies in memory as B, G, R, A, so from[0] gets the third byte of each pixel,
    // which is blue here. The merge takes the planes in the same order, which puts every byte back
    // in its place. Its null alpha plane makes it write 255.
    libyuv::SplitARGBPlane(source.pixels, source.stride, from[0], source.width, from[1],
                           source.width, from[2], source.width, nullptr, 0, source.width,
                           source.height);
    for (int k = 0; k < 3; ++k)
        libyuv::ScalePlane(from[k], source.width, source.width, source.height, to[k], width, width,
                           height, libyuv::kFilterBox);
    libyuv::MergeARGBPlane(to[0], width, to[1], width, to[2], width, nullptr, 0, scaled.Pixels(),
                           scaled.Stride(), width, height);
    return scaled;
}

// The centred square of the view.
RgbaView CentredSquare(const RgbaView& view) {
    const int side = std::min(view.width, view.height);
    const int x = (view.width - side) / 2;
    const int y = (view.height - side) / 2;
    // Only the start moves and the stride stays: 640 x 480 gives side 480, x 80, y 0, so each row
    // begins 320 bytes in.
    return RgbaView{view.pixels + static_cast<size_t>(y) * view.stride + static_cast<size_t>(x) * 4,
                    side, side, view.stride};
}

// (int) of a target side, or nothing when it cannot be one.
std::optional<int> TargetSide(float side) {
    // Written as a negation so that NaN fails too. The range is checked before the cast, since
    // converting an out-of-range float to int is undefined.
    if (!(side >= 1.0f && side < static_cast<float>(RgbaImage::kMaxSide + 1)))
        return std::nullopt;
    return static_cast<int>(side);
}

ByteBuffer ScaleViewToJpeg(RgbaView view, float width, float height, float compression) {
    const std::optional<int> targetWidth = TargetSide(width);
    const std::optional<int> targetHeight = TargetSide(height);
    const std::optional<int> quality = JpegQualityForCompression(compression);
    if (view.pixels == nullptr || !targetWidth || !targetHeight || !quality)
        return {};
    // Compares the sizes before truncation, so 52.0 by 52.5 is not cut although both sides become
    // 52.
    if (width == height)
        view = CentredSquare(view);
    const RgbaImage scaled = Scale(view, *targetWidth, *targetHeight);
    if (scaled.Empty())
        return {};
    return EncodeRgbaJpeg(scaled.Pixels(), scaled.Width(), scaled.Height(), scaled.Stride(),
                          *quality);
}

}  // namespace

// Never cuts to a square: 640 x 480 asked for at 52 x 52 is squeezed.
RgbaImage ScaleCGImage(const RgbaImage& image, int width, int height) {
    if (image.Empty())
        return {};
    return Scale(RgbaView{image.Pixels(), image.Width(), image.Height(), image.Stride()}, width,
                 height);
}

ByteBuffer ScaleImageToJpeg(const RgbaImage& image, float width, float height, float compression) {
    if (image.Empty())
        return {};
    return ScaleViewToJpeg(RgbaView{image.Pixels(), image.Width(), image.Height(), image.Stride()},
                           width, height, compression);
}

ByteBuffer RgbaToScaledJpeg(const ByteBuffer& rgba, int width, int height, int targetWidth,
                            int targetHeight) {
    if (targetWidth < 1 || targetHeight < 1 || targetWidth > kMaxThumbnailSide ||
        targetHeight > kMaxThumbnailSide)
        return {};
    const std::optional<RgbaView> view = ViewOf(rgba, width, height);
    if (!view)
        return {};
    // Sides up to 1024 are exact as floats, so equal ints still compare equal and get the square
    // cut.
    return ScaleViewToJpeg(*view, static_cast<float>(targetWidth), static_cast<float>(targetHeight),
                           kEventPictureCompression);
}

ByteBuffer RgbaToJpeg(const ByteBuffer& rgba, int width, int height, float compression) {
    const std::optional<RgbaView> view = ViewOf(rgba, width, height);
    const std::optional<int> quality = JpegQualityForCompression(compression);
    if (!view || !quality)
        return {};
    return EncodeRgbaJpeg(view->pixels, view->width, view->height, view->stride, *quality);
}

}  // namespace vyra
