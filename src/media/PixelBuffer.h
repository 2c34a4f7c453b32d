// The one image type of the media core: a planar YUV 4:2:0 frame in a single
// ByteBuffer. Capture paths produce it, the frame hub stores it, viewers and
// the recorder get it scaled, cloud snapshots get it as RGBA and watch-alert
// images and previews as JPEG. A value type: copies are deep, moves pass the
// bytes on and leave the source empty. Not thread-safe: one thread uses an
// image at a time; const members may run concurrently on one image.
//
// Byte layout (YV12, V before U), w = width, h = height, integer divisions:
//   Y  at 0                 w x h bytes, row stride w
//   Cr at w x h             w x h / 4 bytes, row stride w / 2  (VPlane)
//   Cb at w x h + w x h / 4 w x h / 4 bytes, row stride w / 2  (UPlane)
// The planes are contiguous, so YPlane() and DataSize() give the whole frame.
// An image is empty when DataSize() is 0; Width() and Height() are then 0 too.
#pragma once

#include <cstdint>

#include "core/ByteBuffer.h"

namespace vyra {

class PixelBuffer {
public:
    // Caps on sizes, checked before anything is allocated: a side at most
    // kMaxSide, an area at most kMaxPixels. Larger sizes give an empty image.
    static constexpr int kMaxSide = 16384;
    static constexpr int64_t kMaxPixels = int64_t{64} * 1024 * 1024;

    // An empty image.
    PixelBuffer() = default;
    // A zero-filled image; empty when either side is 0, negative or over the
    // caps.
    PixelBuffer(int width, int height);

    PixelBuffer(const PixelBuffer& other) = default;
    PixelBuffer& operator=(const PixelBuffer& other) = default;
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer() = default;

    // Width and height 0, storage released.
    void Clear();

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    uint32_t DataSize() const { return m_planes.Length(); }
    int32_t LumaSize() const { return m_width * m_height; }
    int32_t ChromaSize() const { return m_width * m_height / 4; }

    // Plane starts; null for an empty image.
    uint8_t* YPlane() { return m_planes.Data(); }
    const uint8_t* YPlane() const { return m_planes.Data(); }
    uint8_t* VPlane() { return PlaneAt(LumaSize()); }
    const uint8_t* VPlane() const { return PlaneAt(LumaSize()); }
    uint8_t* UPlane() { return PlaneAt(LumaSize() + ChromaSize()); }
    const uint8_t* UPlane() const { return PlaneAt(LumaSize() + ChromaSize()); }

    // This image scaled to targetWidth x targetHeight by nearest sample
    // (enlarging or shrinking). Empty when either target side is odd, zero
    // or over the caps, or when this image is empty.
    PixelBuffer Scaled(int targetWidth, int targetHeight) const;
    // width x height x 4 bytes, R, G, B, 0 per pixel in row order, BT.601
    // video range. Empty for an empty image.
    ByteBuffer ToRGBA() const;
    // The same image with the two chroma planes exchanged (YV12 <-> I420).
    PixelBuffer CopyWithSwappedChroma() const;
    // A baseline 4:2:0 JPEG file of this image at quality 1..100. Empty for
    // an empty image, a quality out of range or a failure of the encoder.
    ByteBuffer EncodeJpeg(int quality) const;

private:
    uint8_t* PlaneAt(int32_t offset) {
        return m_planes.Data() ? m_planes.Data() + offset : nullptr;
    }
    const uint8_t* PlaneAt(int32_t offset) const {
        return m_planes.Data() ? m_planes.Data() + offset : nullptr;
    }

    int32_t m_width = 0;
    int32_t m_height = 0;
    ByteBuffer m_planes;
};

}  // namespace vyra
