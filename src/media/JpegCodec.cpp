#include "media/JpegCodec.h"

#include <turbojpeg.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace vyra {

namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kTEM = 0x01;

// Markers without a length: TEM and the restart markers.
bool IsStandalone(uint8_t marker) {
    return marker == kTEM || (marker >= 0xD0 && marker <= 0xD7);
}

// SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

unsigned BigEndian16(const uint8_t* p) {
    return (unsigned{p[0]} << 8) | p[1];
}

std::atomic<uint64_t> g_decoderRuns{0};

// Owns a TurboJPEG handle.
struct Handle {
    explicit Handle(tjhandle h) : handle(h) {}
    ~Handle() {
        if (handle != nullptr)
            tjDestroy(handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    tjhandle handle;
};

// Decodes the JPEG into width x height pixels of pixelFormat at out (rows of
// pitch bytes). Warnings (data ending early, corrupt segments) still give
// the picture the decoder made; only errors fail.
bool Decompress(const ByteBuffer& jpeg, uint8_t* out, int width, int height, int pitch,
                int pixelFormat) {
    g_decoderRuns.fetch_add(1, std::memory_order_relaxed);
    Handle decompressor(tjInitDecompress());
    if (decompressor.handle == nullptr)
        return false;
    // The requested size is the header's, so the decoder never scales; a
    // decoder that saw another size could only write less, never more.
    const int result = tjDecompress2(decompressor.handle, jpeg.Data(), jpeg.Length(), out, width,
                                     pitch, height, pixelFormat, 0);
    return result == 0 || tjGetErrorCode(decompressor.handle) == TJERR_WARNING;
}

// The decodable size of a JPEG, within the caps.
std::optional<JpegSize> AllowedSize(const ByteBuffer& jpeg) {
    if (jpeg.Data() == nullptr)
        return std::nullopt;
    const std::optional<JpegSize> size = ReadJpegSize(jpeg.Data(), jpeg.Length());
    if (!size || !RgbaImage::SizeAllowed(size->width, size->height))
        return std::nullopt;
    return size;
}

// The products of the conversion by table: each entry is the very product
// the formula computes, and the sums run in the formula's order, so the
// results are bit-identical to evaluating it per pixel.
struct YuvTables {
    YuvTables() {
        for (int i = 0; i < 256; ++i) {
            yR[i] = 0.257 * i;
            yG[i] = 0.504 * i;
            yB[i] = 0.098 * i;
            cbR[i] = -0.148 * i;
            cbG[i] = 0.291 * i;
            cbB[i] = 0.439 * i;
            crR[i] = 0.439 * i;
            crG[i] = 0.368 * i;
            crB[i] = 0.071 * i;
        }
    }
    // For 8-bit components the results stay within 16.0 .. 240.0, so the
    // clamp to 0..255 never acts and truncation is a plain conversion.
    uint8_t Y(const uint8_t* p) const {
        return static_cast<uint8_t>(static_cast<int>(yR[p[0]] + yG[p[1]] + yB[p[2]] + 16));
    }
    unsigned Cb(const uint8_t* p) const {
        return static_cast<unsigned>(cbR[p[0]] - cbG[p[1]] + cbB[p[2]] + 128);
    }
    unsigned Cr(const uint8_t* p) const {
        return static_cast<unsigned>(crR[p[0]] - crG[p[1]] - crB[p[2]] + 128);
    }

    double yR[256], yG[256], yB[256];
    double cbR[256], cbG[256], cbB[256];
    double crR[256], crG[256], crB[256];
};

const YuvTables& Tables() {
    static const YuvTables tables;
    return tables;
}

// RGB rows (3 bytes per pixel, no padding) into the planes of image, two
// rows at a time so each pixel is read once; a last odd row or column has
// luma only.
void RgbToYv12(const uint8_t* rgb, PixelBuffer& image) {
    const YuvTables& t = Tables();
    const size_t width = static_cast<size_t>(image.Width());
    const size_t height = static_cast<size_t>(image.Height());
    const size_t chromaWidth = width / 2;
    const size_t rowBytes = width * 3;
    uint8_t* y = image.YPlane();
    uint8_t* cr = image.VPlane();
    uint8_t* cb = image.UPlane();
    for (size_t i = 0; i < height / 2; ++i) {
        const uint8_t* top = rgb + 2 * i * rowBytes;
        const uint8_t* bottom = top + rowBytes;
        uint8_t* yTop = y + 2 * i * width;
        uint8_t* yBottom = yTop + width;
        for (size_t j = 0; j < chromaWidth; ++j) {
            const uint8_t* a = top + 6 * j;
            const uint8_t* b = bottom + 6 * j;
            yTop[2 * j] = t.Y(a);
            yTop[2 * j + 1] = t.Y(a + 3);
            yBottom[2 * j] = t.Y(b);
            yBottom[2 * j + 1] = t.Y(b + 3);
            cb[i * chromaWidth + j] =
                static_cast<uint8_t>((t.Cb(a) + t.Cb(a + 3) + t.Cb(b) + t.Cb(b + 3)) >> 2);
            cr[i * chromaWidth + j] =
                static_cast<uint8_t>((t.Cr(a) + t.Cr(a + 3) + t.Cr(b) + t.Cr(b + 3)) >> 2);
        }
        if (width % 2 != 0) {
            yTop[width - 1] = t.Y(top + rowBytes - 3);
            yBottom[width - 1] = t.Y(bottom + rowBytes - 3);
        }
    }
    if (height % 2 != 0) {
        const uint8_t* last = rgb + (height - 1) * rowBytes;
        uint8_t* out = y + (height - 1) * width;
        for (size_t column = 0; column < width; ++column) out[column] = t.Y(last + column * 3);
    }
}

}  // namespace

std::optional<JpegSize> ReadJpegSize(const uint8_t* data, size_t length) {
    if (data == nullptr || length < 4 || data[0] != kMarkerPrefix || data[1] != kSOI)
        return std::nullopt;
    size_t position = 2;
    while (position < length) {
        // Stray bytes before a marker, then fill bytes; FF 00 is no marker.
        while (position < length && data[position] != kMarkerPrefix) ++position;
        while (position < length && data[position] == kMarkerPrefix) ++position;
        if (position >= length)
            return std::nullopt;
        const uint8_t marker = data[position++];
        if (marker == 0 || IsStandalone(marker))
            continue;
        if (marker == kSOI || marker == kEOI || marker == kSOS)
            return std::nullopt;
        if (length - position < 2)
            return std::nullopt;
        const unsigned segment = BigEndian16(data + position);
        if (segment < 2 || length - position < segment)
            return std::nullopt;
        if (IsFrameHeader(marker)) {
            // Length, precision, height, width.
            if (segment < 8)
                return std::nullopt;
            JpegSize size;
            size.height = static_cast<int32_t>(BigEndian16(data + position + 3));
            size.width = static_cast<int32_t>(BigEndian16(data + position + 5));
            return size;
        }
        position += segment;
    }
    return std::nullopt;
}

PixelBuffer DecodeJpegToYuv(const ByteBuffer& jpeg) {
    const std::optional<JpegSize> size = AllowedSize(jpeg);
    if (!size)
        return {};
    const size_t pixels = size_t{static_cast<unsigned>(size->width)} * size->height;
    const std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[pixels * 3]);
    if (!rgb)
        return {};
    if (!Decompress(jpeg, rgb.get(), size->width, size->height, size->width * 3, TJPF_RGB))
        return {};
    PixelBuffer image(size->width, size->height);
    if (image.DataSize() == 0)
        return {};
    RgbToYv12(rgb.get(), image);
    return image;
}

RgbaImage DecodeJpegToRgba(const ByteBuffer& jpeg) {
    const std::optional<JpegSize> size = AllowedSize(jpeg);
    if (!size)
        return {};
    RgbaImage image(size->width, size->height);
    if (image.Empty())
        return {};
    if (!Decompress(jpeg, image.Pixels(), image.Width(), image.Height(), image.Stride(), TJPF_RGBX))
        return {};
    return image;
}

ByteBuffer EncodeRgbaJpeg(const uint8_t* rgba, int width, int height, int stride, int quality) {
    if (rgba == nullptr || !RgbaImage::SizeAllowed(width, height) ||
        int64_t{stride} < int64_t{width} * 4 || quality < 1 || quality > 100)
        return {};
    Handle compressor(tjInitCompress());
    if (compressor.handle == nullptr)
        return {};
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int result = tjCompress2(compressor.handle, rgba, width, stride, height, TJPF_RGBX, &jpeg,
                                   &jpegSize, TJSAMP_420, quality, 0);
    ByteBuffer file;
    if (result == 0 && jpeg != nullptr && jpegSize > 0 && jpegSize <= ByteBuffer::kMaxLength)
        file.Set(jpeg, static_cast<unsigned>(jpegSize));
    tjFree(jpeg);
    return file;
}

uint64_t JpegDecoderRunCount() {
    return g_decoderRuns.load(std::memory_order_relaxed);
}

std::optional<int> JpegQualityForCompression(float compression) {
    if (std::isnan(compression))
        return std::nullopt;
    if (compression <= 0.0f)
        return 1;
    if (compression >= 1.0f)
        return 100;
    const int quality = static_cast<int>(std::lround(compression * 100.0f));
    return quality < 1 ? 1 : quality;
}

}  // namespace vyra
