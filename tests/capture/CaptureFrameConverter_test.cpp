#include "capture/CaptureFrameConverter.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "media/JpegCodec.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kPadding = 0xee;

// Distinct values per plane and position, so a plane or chroma order mix-up
// shows: luma 0.., Cb 40.., Cr 160.. (wrapping inside the plane's band).
uint8_t LumaAt(int x, int y) {
    return static_cast<uint8_t>((y * 13 + x * 3) % 200);
}
uint8_t CbAt(int x, int y) {
    return static_cast<uint8_t>(40 + (y * 7 + x * 5) % 100);
}
uint8_t CrAt(int x, int y) {
    return static_cast<uint8_t>(160 + (y * 3 + x * 11) % 90);
}

// YV12 expectations: Cr at width x height, Cb after it.
void ExpectPlanes(const PixelBuffer& image, int width, int height) {
    ASSERT_EQ(image.Width(), width);
    ASSERT_EQ(image.Height(), height);
    const uint8_t* bytes = image.YPlane();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(bytes[y * width + x], LumaAt(x, y)) << x << "," << y;
    const uint8_t* cr = bytes + width * height;
    const uint8_t* cb = cr + width * height / 4;
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            ASSERT_EQ(cb[y * width / 2 + x], CbAt(x, y)) << "Cb " << x << "," << y;
            ASSERT_EQ(cr[y * width / 2 + x], CrAt(x, y)) << "Cr " << x << "," << y;
        }
    }
}

Bytes Nv12(int width, int height, int stride, bool uFirst) {
    Bytes frame(static_cast<size_t>(stride) * height * 3 / 2, kPadding);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame[y * stride + x] = LumaAt(x, y);
    uint8_t* chroma = frame.data() + stride * height;
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            chroma[y * stride + 2 * x] = uFirst ? CbAt(x, y) : CrAt(x, y);
            chroma[y * stride + 2 * x + 1] = uFirst ? CrAt(x, y) : CbAt(x, y);
        }
    }
    return frame;
}

// 4:2:2 packed; both rows of a pair carry the same chroma, so the 4:2:0
// result is that chroma whatever the vertical filter.
Bytes Packed422(int width, int height, int stride, bool yFirst) {
    Bytes frame(static_cast<size_t>(stride) * height, kPadding);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame.data() + y * stride;
        for (int x = 0; x < width / 2; ++x) {
            const uint8_t y0 = LumaAt(2 * x, y), y1 = LumaAt(2 * x + 1, y);
            const uint8_t u = CbAt(x, y / 2), v = CrAt(x, y / 2);
            const uint8_t quad[4] = {yFirst ? y0 : u, yFirst ? u : y0, yFirst ? y1 : v,
                                     yFirst ? v : y1};
            std::copy(quad, quad + 4, row + 4 * x);
        }
    }
    return frame;
}

Bytes I420(int width, int height, int stride) {
    const int chromaStride = stride / 2;
    Bytes frame(static_cast<size_t>(stride) * height + static_cast<size_t>(chromaStride) * height,
                kPadding);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame[y * stride + x] = LumaAt(x, y);
    uint8_t* u = frame.data() + stride * height;
    uint8_t* v = u + chromaStride * height / 2;
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            u[y * chromaStride + x] = CbAt(x, y);
            v[y * chromaStride + x] = CrAt(x, y);
        }
    }
    return frame;
}

using Conversion = std::function<PixelBuffer(const uint8_t*, size_t, int, int, int)>;

struct Layout {
    const char* name;
    Conversion convert;
    std::function<Bytes(int width, int height, int stride)> make;
    int bytesPerPixelRow;  // minimum stride per pixel of width
};

const Layout kLayouts[] = {
    {"NV12", CaptureFrameConverter::FromNv12,
     [](int w, int h, int s) { return Nv12(w, h, s, true); }, 1},
    {"NV21", CaptureFrameConverter::FromNv21,
     [](int w, int h, int s) { return Nv12(w, h, s, false); }, 1},
    {"YUYV", CaptureFrameConverter::FromYuyv,
     [](int w, int h, int s) { return Packed422(w, h, s, true); }, 2},
    {"UYVY", CaptureFrameConverter::FromUyvy,
     [](int w, int h, int s) { return Packed422(w, h, s, false); }, 2},
    {"I420", CaptureFrameConverter::FromI420, I420, 1},
};

TEST(CaptureFrameConverterTest, RawLayoutsBecomeYv12WithTheirStridesSkipped) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        for (const int padding : {0, 8}) {
            const int width = 16, height = 6;
            const int stride = width * layout.bytesPerPixelRow + padding;
            const Bytes frame = layout.make(width, height, stride);
            ExpectPlanes(layout.convert(frame.data(), frame.size(), width, height, stride), width,
                         height);
        }
    }
}

TEST(CaptureFrameConverterTest, LayoutsTheBufferCannotHoldAreRefused) {
    const int width = 16, height = 6;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const int stride = width * layout.bytesPerPixelRow;
        const Bytes frame = layout.make(width, height, stride);
        const struct {
            const char* name;
            size_t length;
            int width;
            int height;
            int stride;
        } cases[] = {
            {"one byte short", frame.size() - 1, width, height, stride},
            {"stride below the row", frame.size(), width, height, stride - 1},
            {"odd width", frame.size(), width - 1, height, stride},
            {"odd height", frame.size(), width, height - 1, stride},
            {"zero width", frame.size(), 0, height, stride},
            {"negative stride", frame.size(), width, height, -stride},
            // Refused on the size alone, before the bytes are read.
            {"over the side cap", SIZE_MAX, 16386, 2, 16386 * 2},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(
                layout.convert(frame.data(), c.length, c.width, c.height, c.stride).DataSize(), 0u);
        }
        EXPECT_EQ(layout.convert(nullptr, frame.size(), width, height, stride).DataSize(), 0u);
        EXPECT_NE(layout.convert(frame.data(), frame.size(), width, height, stride).DataSize(), 0u);
    }
    // The plain rule: width x height x 1.5 bytes at least, stride at least width.
    const Bytes nv12 = Nv12(640, 480, 640, true);
    EXPECT_EQ(CaptureFrameConverter::FromNv12(nv12.data(), 640 * 480 * 3 / 2 - 1, 640, 480, 640)
                  .DataSize(),
              0u);
    EXPECT_EQ(CaptureFrameConverter::FromNv12(nv12.data(), nv12.size(), 640, 480, 639).DataSize(),
              0u);
}

// ---- MJPG ------------------------------------------------------------------

// Red on the left, blue on the right, a grey band below: chroma that is
// far from neutral in opposite directions, so swapped planes show.
Bytes ColourRgb(int width, int height) {
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            if (y >= height * 3 / 4) {
                p[0] = p[1] = p[2] = 128;
            } else if (x < width / 2) {
                p[0] = 220, p[1] = 30, p[2] = 30;
            } else {
                p[0] = 30, p[1] = 30, p[2] = 220;
            }
        }
    }
    return rgb;
}

Bytes Jpeg(const Bytes& rgb, int width, int height, int subsampling, int pixelFormat = TJPF_RGB) {
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(compressor, rgb.data(), width, 0, height, pixelFormat, &jpeg,
                                   &size, subsampling, 95, 0);
    Bytes bytes;
    if (result == 0)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

// Mean absolute difference of two planes of equal size.
double MeanDifference(const uint8_t* a, const uint8_t* b, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += std::abs(int{a[i]} - int{b[i]});
    return sum / static_cast<double>(count);
}

TEST(CaptureFrameConverterTest, MjpgOfEverySubsamplingDecodesToYv12) {
    const int width = 64, height = 48;
    const Bytes rgb = ColourRgb(width, height);
    CaptureFrameConverter converter;
    const struct {
        const char* name;
        int subsampling;
    } cases[] = {{"4:2:0", TJSAMP_420}, {"4:2:2", TJSAMP_422}, {"4:4:4", TJSAMP_444},
                 {"4:4:0", TJSAMP_440}, {"4:1:1", TJSAMP_411}, {"grey", TJSAMP_GRAY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = Jpeg(rgb, width, height, c.subsampling);
        ASSERT_FALSE(jpeg.empty());
        const PixelBuffer image = converter.FromMjpg(jpeg.data(), jpeg.size(), width, height);
        ASSERT_EQ(image.Width(), width);
        ASSERT_EQ(image.Height(), height);
        // The media core's RGB route is the reference (its own rounding).
        const PixelBuffer reference = DecodeJpegToYuv(ByteBuffer(jpeg.data(), jpeg.size()));
        ASSERT_EQ(reference.Width(), width);
        EXPECT_LT(MeanDifference(image.YPlane(), reference.YPlane(), image.LumaSize()), 2.0);
        if (c.subsampling == TJSAMP_GRAY) {
            for (int i = 0; i < image.ChromaSize(); ++i) {
                ASSERT_EQ(image.UPlane()[i], 128);
                ASSERT_EQ(image.VPlane()[i], 128);
            }
            continue;
        }
        EXPECT_LT(MeanDifference(image.UPlane(), reference.UPlane(), image.ChromaSize()), 3.0);
        EXPECT_LT(MeanDifference(image.VPlane(), reference.VPlane(), image.ChromaSize()), 3.0);
        // Top left is red: high Cr, low Cb.
        EXPECT_GT(image.VPlane()[0], 200);
        EXPECT_LT(image.UPlane()[0], 128);
    }
}

TEST(CaptureFrameConverterTest, MjpgFramesThatDoNotFitAreRefused) {
    const Bytes rgb = ColourRgb(64, 48);
    const Bytes jpeg = Jpeg(rgb, 64, 48, TJSAMP_422);
    const Bytes oddJpeg = Jpeg(ColourRgb(63, 47), 63, 47, TJSAMP_420);
    CaptureFrameConverter converter;
    EXPECT_NE(converter.FromMjpg(jpeg.data(), jpeg.size()).DataSize(), 0u) << "any size";
    EXPECT_EQ(converter.FromMjpg(jpeg.data(), jpeg.size(), 640, 480).DataSize(), 0u)
        << "not the size the device was opened with";
    EXPECT_EQ(converter.FromMjpg(oddJpeg.data(), oddJpeg.size()).DataSize(), 0u) << "odd sides";
    EXPECT_EQ(converter.FromMjpg(jpeg.data(), 20).DataSize(), 0u) << "header cut short";
    const Bytes noise(4096, 0x5a);
    EXPECT_EQ(converter.FromMjpg(noise.data(), noise.size()).DataSize(), 0u);
    EXPECT_EQ(converter.FromMjpg(nullptr, 100).DataSize(), 0u);
    // A frame cut inside its scan still gives a whole image, as cameras need.
    EXPECT_NE(converter.FromMjpg(jpeg.data(), jpeg.size() * 2 / 3).DataSize(), 0u);
}

// ---- libswscale and dispatch -----------------------------------------------

TEST(CaptureFrameConverterTest, OtherFormatsGoThroughSwscaleWithBt601VideoRange) {
    const int width = 8, height = 4;
    CaptureFrameConverter converter;
    const struct {
        const char* name;
        uint8_t r, g, b;
        int y, cb, cr;
    } colours[] = {
        {"white", 255, 255, 255, 235, 128, 128},
        {"red", 255, 0, 0, 82, 90, 240},
        {"blue", 0, 0, 255, 41, 240, 110},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(c.name);
        Bytes rgb;
        for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {c.r, c.g, c.b});
        const PixelBuffer image = converter.Convert(AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_RGB24,
                                                    rgb.data(), rgb.size(), width, height);
        ASSERT_EQ(image.Width(), width);
        EXPECT_NEAR(image.YPlane()[0], c.y, 2);
        EXPECT_NEAR(image.UPlane()[0], c.cb, 2);
        EXPECT_NEAR(image.VPlane()[0], c.cr, 2);
        EXPECT_EQ(
            converter.FromPixelFormat(AV_PIX_FMT_RGB24, rgb.data(), rgb.size() - 1, width, height)
                .DataSize(),
            0u)
            << "one byte short";
    }
    const Bytes bytes(1024, 0);
    EXPECT_EQ(
        converter.FromPixelFormat(AV_PIX_FMT_VAAPI, bytes.data(), bytes.size(), 8, 4).DataSize(),
        0u);
    EXPECT_EQ(converter.FromPixelFormat(-5, bytes.data(), bytes.size(), 8, 4).DataSize(), 0u);
}

TEST(CaptureFrameConverterTest, PacketsAreConvertedByTheirCodecAndPixelFormat) {
    const int width = 16, height = 6;
    CaptureFrameConverter converter;
    const struct {
        int pixelFormat;
        Bytes packet;
    } raw[] = {
        {AV_PIX_FMT_NV12, Nv12(width, height, width, true)},
        {AV_PIX_FMT_NV21, Nv12(width, height, width, false)},
        {AV_PIX_FMT_YUYV422, Packed422(width, height, width * 2, true)},
        {AV_PIX_FMT_UYVY422, Packed422(width, height, width * 2, false)},
        {AV_PIX_FMT_YUV420P, I420(width, height, width)},
        {AV_PIX_FMT_YUVJ420P, I420(width, height, width)},
    };
    for (const auto& r : raw) {
        SCOPED_TRACE(r.pixelFormat);
        ExpectPlanes(converter.Convert(AV_CODEC_ID_RAWVIDEO, r.pixelFormat, r.packet.data(),
                                       r.packet.size(), width, height),
                     width, height);
    }
    const Bytes jpeg = Jpeg(ColourRgb(64, 48), 64, 48, TJSAMP_420);
    EXPECT_EQ(
        converter.Convert(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ422P, jpeg.data(), jpeg.size(), 64, 48)
            .Width(),
        64);
    EXPECT_EQ(converter.Convert(AV_CODEC_ID_H264, AV_PIX_FMT_NONE, jpeg.data(), jpeg.size(), 64, 48)
                  .DataSize(),
              0u);
    EXPECT_EQ(
        converter
            .Convert(AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_YUYV422, jpeg.data(), SIZE_MAX, 1 << 30, 2)
            .DataSize(),
        0u)
        << "a width whose stride would overflow";
}

}  // namespace
}  // namespace vyra
