/*
 * Builds and moves RGBA bitmaps under one rule: the sides and the buffer are either both set or
 * both empty. The constructors check the size, obtain the bytes and only then store width and
 * height, so a failed construction leaves a 0 x 0 image.
 */
#include "media/RgbaImage.h"

#include <utility>

namespace vyra {

bool RgbaImage::SizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           width * height <= kMaxPixels;
}

RgbaImage::RgbaImage(int width, int height) {
    if (!SizeAllowed(width, height))
        return;
    // The product is taken in 64 bits; at the cap of 67108864 pixels it is 268435456 bytes, which
    // still fits unsigned.
    m_pixels = ByteBuffer(static_cast<unsigned>(int64_t{width} * height * 4));
    if (m_pixels.Data() == nullptr)
        return;
    m_width = width;
    m_height = height;
}

RgbaImage::RgbaImage(const ByteBuffer& rgba, int width, int height) {
    if (!SizeAllowed(width, height))
        return;
    const int64_t length = int64_t{width} * height * 4;
    if (rgba.Data() == nullptr || rgba.Length() < length)
        return;
    m_pixels.Set(rgba.Data(), static_cast<unsigned>(length));
    if (m_pixels.Data() == nullptr)
        return;
    m_width = width;
    m_height = height;
}

RgbaImage::RgbaImage(RgbaImage&& other) noexcept
    : m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)),
      m_pixels(std::move(other.m_pixels)) {
    // Freed explicitly so the source's buffer is empty to match its zeroed sides, whatever the
    // move left in it.
    other.m_pixels.Free();
}

RgbaImage& RgbaImage::operator=(RgbaImage&& other) noexcept {
    if (this != &other) {
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_pixels = std::move(other.m_pixels);
        other.m_pixels.Free();
    }
    return *this;
}

}  // namespace vyra
