// Scaling of RGBA bitmaps with a high-quality filter, and the JPEGs made
// from scaled bitmaps: watch-alert images and thumbnails, event pictures for
// viewers, cloud images. Pure functions on libyuv and TurboJPEG; safe from
// any thread.
#pragma once

#include "core/ByteBuffer.h"
#include "media/RgbaImage.h"

namespace vyra {

// Event pictures are never larger than this on either side.
inline constexpr int kMaxThumbnailSide = 1024;

// The image redrawn at width x height: each output pixel the mean of the
// source area it covers when shrinking, bilinear when enlarging; the fourth
// byte comes out as 255. Empty for an empty image or a target size over the
// caps.
RgbaImage ScaleCGImage(const RgbaImage& image, int width, int height);

// A JPEG of the image scaled to (int) width x (int) height at a compression
// factor 0..1 (1 best). When width equals height, the image is first cut to
// its centred square (side = the smaller side, offset half the difference
// along the longer one); otherwise it is scaled whole, so callers pass sizes
// that keep its aspect. Empty for an empty image or a target that is not a
// number or over the caps.
ByteBuffer ScaleImageToJpeg(const RgbaImage& image, float width, float height, float compression);

// A JPEG at compression 0.5 of the RGBA bitmap (width x height x 4 bytes)
// scaled as ScaleImageToJpeg does. Empty when the bytes are fewer than the
// size needs, or a target side is below 1 or above kMaxThumbnailSide.
ByteBuffer RgbaToScaledJpeg(const ByteBuffer& rgba, int width, int height, int targetWidth,
                            int targetHeight);

// A JPEG of the RGBA bitmap at its own size and the given compression factor.
// Empty for an empty input, one with fewer bytes than the size needs, or a
// size over the caps.
ByteBuffer RgbaToJpeg(const ByteBuffer& rgba, int width, int height, float compression);

}  // namespace vyra
