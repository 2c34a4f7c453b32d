// A bitmap of 8-bit device RGB with a fourth byte per pixel that is ignored
// (red, green, blue, x), rows of width x 4 bytes without padding: what the
// image helpers decode JPEGs into, scale and encode back. A value type:
// copies are deep, moves leave the source empty. Not thread-safe: one
// thread uses an image at a time; const members may run concurrently.
#pragma once

#include <cstdint>

#include "core/ByteBuffer.h"

namespace vyra {

class RgbaImage {
public:
    // Caps on sizes, checked before anything is allocated.
    static constexpr int kMaxSide = 16384;
    static constexpr int64_t kMaxPixels = int64_t{64} * 1024 * 1024;

    // Whether width x height lies within the caps (both sides at least 1).
    static bool SizeAllowed(int64_t width, int64_t height);

    // An empty image.
    RgbaImage() = default;
    // A zero-filled image; empty when a side is below 1 or over the caps.
    RgbaImage(int width, int height);
    // A copy of the first width x height x 4 bytes of rgba; empty when rgba
    // holds fewer or the size is not allowed.
    RgbaImage(const ByteBuffer& rgba, int width, int height);

    RgbaImage(const RgbaImage& other) = default;
    RgbaImage& operator=(const RgbaImage& other) = default;
    RgbaImage(RgbaImage&& other) noexcept;
    RgbaImage& operator=(RgbaImage&& other) noexcept;
    ~RgbaImage() = default;

    bool Empty() const { return m_pixels.Length() == 0; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Stride() const { return m_width * 4; }
    // Null for an empty image.
    uint8_t* Pixels() { return m_pixels.Data(); }
    const uint8_t* Pixels() const { return m_pixels.Data(); }
    // The width x height x 4 bytes.
    const ByteBuffer& Bytes() const { return m_pixels; }

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    ByteBuffer m_pixels;
};

}  // namespace vyra
