#include "media/PixelBuffer.h"

#include <libyuv/scale.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vyra {

namespace {

bool SizeAllowed(int width, int height) {
    return width > 0 && height > 0 && width <= PixelBuffer::kMaxSide &&
           height <= PixelBuffer::kMaxSide && int64_t{width} * height <= PixelBuffer::kMaxPixels;
}

uint32_t PlanarSize(int width, int height) {
    const int64_t luma = int64_t{width} * height;
    return static_cast<uint32_t>(luma + 2 * (luma / 4));
}

// The three planes of an image as libyuv and TurboJPEG read them: for an odd
// width or height they take (width + 1) / 2 x (height + 1) / 2 chroma samples
// and TurboJPEG whole 2x2 luma blocks, more than the image holds. An even
// image is read in place; an odd one through an even-sized padded copy whose
// extra luma column and row repeat the edge and whose chroma sample (i, j) is
// the image's sample at stride width / 2 with row and column clamped to what
// its plane holds (no colour, 128, when the plane holds nothing).
class Planes420 {
public:
    explicit Planes420(const PixelBuffer& image) {
        const int width = image.Width();
        const int height = image.Height();
        if (width % 2 == 0 && height % 2 == 0) {
            y = image.YPlane();
            u = image.UPlane();
            v = image.VPlane();
            yStride = width;
            cStride = width / 2;
            return;
        }
        const int paddedWidth = width + width % 2;
        const int paddedHeight = height + height % 2;
        yStride = paddedWidth;
        cStride = paddedWidth / 2;
        const size_t luma = size_t{static_cast<unsigned>(paddedWidth)} * paddedHeight;
        const size_t chroma = luma / 4;
        m_storage = ByteBuffer(static_cast<unsigned>(luma + 2 * chroma));
        uint8_t* padded = m_storage.Data();
        if (padded == nullptr)
            return;
        for (int row = 0; row < paddedHeight; ++row) {
            const uint8_t* source =
                image.YPlane() + size_t{static_cast<unsigned>(std::min(row, height - 1))} * width;
            uint8_t* target = padded + size_t{static_cast<unsigned>(row)} * paddedWidth;
            std::memcpy(target, source, width);
            if (paddedWidth > width)
                target[width] = source[width - 1];
        }
        PadChroma(image, image.UPlane(), padded + luma, paddedHeight / 2);
        PadChroma(image, image.VPlane(), padded + luma + chroma, paddedHeight / 2);
        y = padded;
        u = padded + luma;
        v = padded + luma + chroma;
    }

    bool Valid() const { return y != nullptr; }

    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;  // Cb
    const uint8_t* v = nullptr;  // Cr
    int yStride = 0;
    int cStride = 0;

private:
    void PadChroma(const PixelBuffer& image, const uint8_t* source, uint8_t* target, int rows) {
        const int sourceStride = image.Width() / 2;
        const int sourceSize = image.ChromaSize();
        if (sourceStride == 0 || sourceSize == 0) {
            std::memset(target, 128, size_t{static_cast<unsigned>(cStride)} * rows);
            return;
        }
        const int sourceRows = sourceSize / sourceStride;
        for (int row = 0; row < rows; ++row) {
            const uint8_t* from = source + std::min(row, sourceRows - 1) * sourceStride;
            uint8_t* to = target + row * cStride;
            for (int column = 0; column < cStride; ++column)
                to[column] = from[std::min(column, sourceStride - 1)];
        }
    }

    ByteBuffer m_storage;
};

// BT.601 video range: l = (y - 16) x 1.164, R = l + 1.596 (cr - 128),
// G = l - 0.813 (cr - 128) - 0.391 (cb - 128), B = l + 2.018 (cb - 128) in
// double precision, each clamped to 0..255 and truncated.
uint8_t ClampToByte(double value) {
    if (value < 0.0)
        return 0;
    if (value > 255.0)
        return 255;
    return static_cast<uint8_t>(value);
}

// The conversion by table. R depends on (y, cr) and B on (y, cb) only, so
// their bytes are tabulated from the formula itself. G keeps the formula's
// double operations in the same order, with each product looked up instead
// of multiplied, so it rounds exactly as the formula does.
struct RgbaTables {
    RgbaTables() {
        for (int i = 0; i < 256; ++i) {
            luma[i] = (i - 16) * 1.164;
            greenFromCr[i] = 0.813 * (i - 128);
            greenFromCb[i] = 0.391 * (i - 128);
        }
        for (int y = 0; y < 256; ++y) {
            for (int c = 0; c < 256; ++c) {
                red[y][c] = ClampToByte(luma[y] + 1.596 * (c - 128));
                blue[y][c] = ClampToByte(luma[y] + 2.018 * (c - 128));
            }
        }
    }

    double luma[256];
    double greenFromCr[256];
    double greenFromCb[256];
    uint8_t red[256][256];   // [y][cr]
    uint8_t blue[256][256];  // [y][cb]
};

const RgbaTables& Tables() {
    static const RgbaTables tables;
    return tables;
}

}  // namespace

PixelBuffer::PixelBuffer(int width, int height) {
    if (!SizeAllowed(width, height))
        return;
    m_planes = ByteBuffer(PlanarSize(width, height));
    if (m_planes.Data() == nullptr)
        return;
    m_width = width;
    m_height = height;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : m_width(other.m_width), m_height(other.m_height), m_planes(std::move(other.m_planes)) {
    other.m_width = 0;
    other.m_height = 0;
    other.m_planes.Free();
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        m_width = other.m_width;
        m_height = other.m_height;
        m_planes = std::move(other.m_planes);
        other.m_width = 0;
        other.m_height = 0;
        other.m_planes.Free();
    }
    return *this;
}

void PixelBuffer::Clear() {
    m_width = 0;
    m_height = 0;
    m_planes.Free();
}

PixelBuffer PixelBuffer::Scaled(int targetWidth, int targetHeight) const {
    if (DataSize() == 0 || targetWidth % 2 != 0 || targetHeight % 2 != 0)
        return {};
    PixelBuffer scaled(targetWidth, targetHeight);
    if (scaled.DataSize() == 0)
        return {};
    const Planes420 source(*this);
    if (!source.Valid())
        return {};
    const int result = libyuv::I420Scale(
        source.y, source.yStride, source.u, source.cStride, source.v, source.cStride, m_width,
        m_height, scaled.YPlane(), targetWidth, scaled.UPlane(), targetWidth / 2, scaled.VPlane(),
        targetWidth / 2, targetWidth, targetHeight, libyuv::kFilterNone);
    if (result != 0)
        return {};
    return scaled;
}

ByteBuffer PixelBuffer::ToRGBA() const {
    if (DataSize() == 0)
        return {};
    const Planes420 planes(*this);
    if (!planes.Valid())
        return {};
    ByteBuffer rgba(static_cast<unsigned>(LumaSize()) * 4);
    uint8_t* out = rgba.Data();
    if (out == nullptr)
        return {};
    const RgbaTables& t = Tables();
    for (int row = 0; row < m_height; ++row) {
        const uint8_t* y = planes.y + size_t{static_cast<unsigned>(row)} * planes.yStride;
        const size_t chromaRow = size_t{static_cast<unsigned>(row / 2)} * planes.cStride;
        const uint8_t* cr = planes.v + chromaRow;
        const uint8_t* cb = planes.u + chromaRow;
        for (int column = 0; column < m_width; ++column) {
            const int luma = y[column];
            const int red = cr[column / 2];
            const int blue = cb[column / 2];
            out[0] = t.red[luma][red];
            out[1] = ClampToByte(t.luma[luma] - t.greenFromCr[red] - t.greenFromCb[blue]);
            out[2] = t.blue[luma][blue];
            out[3] = 0;
            out += 4;
        }
    }
    return rgba;
}

PixelBuffer PixelBuffer::CopyWithSwappedChroma() const {
    PixelBuffer swapped;
    if (DataSize() == 0)
        return swapped;
    swapped.m_planes = ByteBuffer(DataSize());
    if (swapped.m_planes.Data() == nullptr)
        return {};
    swapped.m_width = m_width;
    swapped.m_height = m_height;
    const size_t luma = static_cast<unsigned>(LumaSize());
    const size_t chroma = static_cast<unsigned>(ChromaSize());
    std::memcpy(swapped.YPlane(), YPlane(), luma);
    std::memcpy(swapped.VPlane(), UPlane(), chroma);
    std::memcpy(swapped.UPlane(), VPlane(), chroma);
    return swapped;
}

ByteBuffer PixelBuffer::EncodeJpeg(int quality) const {
    if (DataSize() == 0 || quality < 1 || quality > 100)
        return {};
    const Planes420 planes(*this);
    if (!planes.Valid())
        return {};
    tjhandle compressor = tjInitCompress();
    if (compressor == nullptr)
        return {};
    // TurboJPEG takes Y, Cb, Cr; handing it the plane pointers in that order
    // spares the swapped copy of the whole frame.
    const unsigned char* sources[3] = {planes.y, planes.u, planes.v};
    const int strides[3] = {planes.yStride, planes.cStride, planes.cStride};
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int result = tjCompressFromYUVPlanes(compressor, sources, m_width, strides, m_height,
                                               TJSAMP_420, &jpeg, &jpegSize, quality, 0);
    tjDestroy(compressor);
    ByteBuffer file;
    if (result == 0 && jpeg != nullptr && jpegSize > 0 && jpegSize <= ByteBuffer::kMaxLength)
        file.Set(jpeg, static_cast<unsigned>(jpegSize));
    tjFree(jpeg);
    return file;
}

}  // namespace vyra
