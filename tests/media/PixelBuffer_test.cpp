/*
 * Exercises a planar 4:2:0 image class: layout and size limits, copying and moving, scaling,
 * chroma swapping, RGBA conversion and JPEG encoding. Uniform and Pattern build the inputs, and
 * Bytes flattens an image so that whole buffers can be compared. RGBA output is checked against
 * ReferenceRgba, a plain floating-point version of the formula; JPEG output goes back through
 * TurboJPEG, or through the jpeginfo tool, which must be installed. The tests share no state, so
 * they can run in any order.
 */
#include "media/PixelBuffer.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vyra {
namespace {

// Y, Cr and Cb planes each filled with one value.
PixelBuffer Uniform(int width, int height, uint8_t y, uint8_t cr, uint8_t cb) {
    // The fills go by LumaSize and ChromaSize, not by width and height, so they stay right for odd
    // sizes. A 1x1 image has a chroma size of 0 and its chroma fills write nothing.
    PixelBuffer image(width, height);
    std::memset(image.YPlane(), y, image.LumaSize());
    std::memset(image.VPlane(), cr, image.ChromaSize());
    std::memset(image.UPlane(), cb, image.ChromaSize());
    return image;
}

// Diagonal luma gradient with chroma varying across and down, so any plane
// or stride mix-up changes the bytes.
PixelBuffer Pattern(int width, int height) {
    // Luma stays within 16 to 235. The chroma values wrap modulo 256 in the cast: at i = 86, 255 -
    // 258 = -3 is stored as 253. The two planes use different steps so that they can be told
    // apart.
    PixelBuffer image(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            image.YPlane()[r * width + c] = static_cast<uint8_t>(16 + (r + c) % 220);
    // Runs over the chroma as a flat array, because for odd sizes its length need not be a whole
    // number of rows.
    for (int i = 0; i < image.ChromaSize(); ++i) {
        image.VPlane()[i] = static_cast<uint8_t>(i * 7);
        image.UPlane()[i] = static_cast<uint8_t>(255 - i * 3);
    }
    return image;
}

// Relies on the planes lying back to back from YPlane on. The braces pick the vector's
// iterator-range constructor, and an empty image gives an empty vector.
std::vector<uint8_t> Bytes(const PixelBuffer& image) {
    return {image.YPlane(), image.YPlane() + image.DataSize()};
}

// The conversion written out exactly as defined, one pixel at a time.
void ReferenceRgba(const PixelBuffer& image, std::vector<uint8_t>& out) {
    // Needs even sizes: the chroma row length is taken as w / 2 with no handling of a missing last
    // column or row. The callers pass 4096x4096 and 6x4.
    const int w = image.Width();
    const int h = image.Height();
    out.resize(size_t(w) * h * 4);
    // Clamps before the cast, since converting a double outside the range of uint8_t is undefined.
    // The cast then truncates, so 254.9 becomes 254 and not 255.
    auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
    size_t o = 0;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const int y = image.YPlane()[r * w + c];
            // One chroma sample serves a 2x2 block. In a 6-wide image the pixel at row 3, column 5
            // uses sample 1 * 3 + 2 = 5.
            const int cr = image.VPlane()[(r / 2) * (w / 2) + c / 2];
            const int cb = image.UPlane()[(r / 2) * (w / 2) + c / 2];
            // Luma 16 is black and chroma 128 is neutral, so y = 16 with both chroma values at 128
            // gives 0 in all three colours.
            const double l = (y - 16) * 1.164;
            const double red = l + 1.596 * (cr - 128);
            const double green = l - 0.813 * (cr - 128) - 0.391 * (cb - 128);
            const double blue = l + 2.018 * (cb - 128);
            out[o++] = clamp(red);
            out[o++] = clamp(green);
            out[o++] = clamp(blue);
            // The fourth byte is 0, not an opaque alpha of 255; ToRGBA is held to the same value.
            out[o++] = 0;
        }
    }
}

// Subsampling starts at -1 because 0 is a real TurboJPEG value (TJSAMP_444), so an unfilled struct
// can't pass for a parsed one.
struct JpegInfo {
    int width = 0;
    int height = 0;
    int subsampling = -1;
};

// Reads the header without decoding pixels. TurboJPEG returns 0 on success; the result is kept in
// a local so that the decoder can be destroyed on both outcomes. Empty or damaged data gives
// false.
bool ReadJpegHeader(const ByteBuffer& jpeg, JpegInfo& info) {
    tjhandle decoder = tjInitDecompress();
    int colorspace = 0;
    const int result = tjDecompressHeader3(decoder, jpeg.Data(), jpeg.Length(), &info.width,
                                           &info.height, &info.subsampling, &colorspace);
    tjDestroy(decoder);
    return result == 0;
}

// Returns three bytes per pixel, or an empty vector if decoding fails, so callers must check the
// size before they index. The 0 after width is the pitch and means rows of width * 3 bytes without
// padding.
std::vector<uint8_t> DecodeToRgb(const ByteBuffer& jpeg, int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    tjhandle decoder = tjInitDecompress();
    const int result = tjDecompress2(decoder, jpeg.Data(), jpeg.Length(), rgb.data(), width, 0,
                                     height, TJPF_RGB, 0);
    tjDestroy(decoder);
    if (result != 0)
        rgb.clear();
    return rgb;
}

// Pins the memory layout that the other tests build on: 4 * 2 = 8 luma bytes, then 2 Cr bytes at
// offset 8, then 2 Cb bytes at offset 10, 12 in all. Cr comes before Cb. A new image is all zeros.
TEST(PixelBufferTest, FourByTwoLayout) {
    PixelBuffer image(4, 2);
    EXPECT_EQ(image.Width(), 4);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(image.DataSize(), 12u);
    EXPECT_EQ(image.LumaSize(), 8);
    EXPECT_EQ(image.ChromaSize(), 2);
    EXPECT_EQ(image.VPlane() - image.YPlane(), 8);
    EXPECT_EQ(image.UPlane() - image.YPlane(), 10);
    EXPECT_EQ(Bytes(image), std::vector<uint8_t>(12, 0));
}

TEST(PixelBufferTest, ConstructionSizesAndCaps) {
    struct Case {
        int width, height;
        uint32_t size;  // 0: an empty image
    };
    // The accepted sizes are width * height * 3 / 2 in whole numbers, so 3x3 gives 27 / 2 = 13. A
    // side may be 16384 but not 16385. 16384x4097 and 8192x8194 both have legal sides but 67125248
    // pixels, 16384 more than 2^26, and are refused for their area. For 2^30 x 4 the product is
    // 2^32, which would wrap to 0 in 32 bits.
    const Case cases[] = {
        {640, 480, 460800}, {3, 3, 13},       {1, 1, 1},       {5, 1, 7},       {16384, 2, 49152},
        {0, 480, 0},        {640, 0, 0},      {-2, 2, 0},      {2, -2, 0},      {16385, 2, 0},
        {2, 16385, 0},      {16384, 4097, 0}, {8192, 8194, 0}, {1 << 30, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const PixelBuffer image(c.width, c.height);
        EXPECT_EQ(image.DataSize(), c.size);
        // A refused image reports 0 for both dimensions instead of the ones asked for, so its size
        // and planes agree with each other.
        EXPECT_EQ(image.Width(), c.size ? c.width : 0);
        EXPECT_EQ(image.Height(), c.size ? c.height : 0);
        if (c.size == 0) {
            EXPECT_EQ(image.YPlane(), nullptr);
            EXPECT_EQ(image.VPlane(), nullptr);
            EXPECT_EQ(image.UPlane(), nullptr);
        }
    }
}

TEST(PixelBufferTest, EmptyImageGivesEmptyResults) {
    // Starts from an image with content, so Clear has something to release.
    PixelBuffer cleared = Pattern(8, 8);
    cleared.Clear();
    // The list holds copies, so the second round also covers copying a cleared image. Each
    // operation must return an empty result here, without touching the null planes.
    for (const PixelBuffer& image : {PixelBuffer(), cleared}) {
        EXPECT_EQ(image.Width(), 0);
        EXPECT_EQ(image.DataSize(), 0u);
        EXPECT_EQ(image.YPlane(), nullptr);
        EXPECT_EQ(image.Scaled(320, 240).DataSize(), 0u);
        EXPECT_EQ(image.ToRGBA().Length(), 0u);
        EXPECT_EQ(image.CopyWithSwappedChroma().DataSize(), 0u);
        EXPECT_EQ(image.EncodeJpeg(50).Length(), 0u);
    }
}

TEST(PixelBufferTest, CopiesAreDeepAndMovesEmptyTheSource) {
    PixelBuffer original = Pattern(8, 4);
    const std::vector<uint8_t> bytes = Bytes(original);

    PixelBuffer copy = original;
    // XOR with 0xff changes every bit, so the byte is sure to differ from the original. If the two
    // images shared storage, the comparison below would see it.
    copy.YPlane()[0] ^= 0xff;
    EXPECT_EQ(Bytes(original), bytes);

    PixelBuffer moved = std::move(copy);
    // Reading the moved-from image is intended: its dimensions must drop to 0 together with its
    // data, or later calls would index planes it no longer has.
    EXPECT_EQ(copy.DataSize(), 0u);
    EXPECT_EQ(copy.Width(), 0);
    EXPECT_EQ(copy.Height(), 0);
    EXPECT_EQ(moved.Width(), 8);
    EXPECT_EQ(moved.YPlane()[0], bytes[0] ^ 0xff);

    // The target already owns a 2x2 image, so the assignment has to replace existing storage as
    // well as take over the new one.
    PixelBuffer assigned(2, 2);
    assigned = std::move(moved);
    EXPECT_EQ(moved.DataSize(), 0u);
    EXPECT_EQ(moved.Width(), 0);
    EXPECT_EQ(assigned.Width(), 8);
    EXPECT_EQ(assigned.Height(), 4);
    EXPECT_EQ(assigned.DataSize(), bytes.size());
}

TEST(PixelBufferTest, ScaledTargets) {
    const PixelBuffer source = Pattern(320, 240);
    struct Case {
        int width, height;
        bool empty;
    };
    // Both target sides must be even and positive; 16386 is even, so it is refused for its size
    // alone. 1280x96 stretches one side and shrinks the other, which shows that the aspect ratio
    // need not be kept.
    const Case cases[] = {
        {321, 240, true},  {320, 241, true}, {0, 240, true},    {320, 0, true},
        {-2, 2, true},     {16386, 2, true}, {320, 240, false}, {160, 120, false},
        {640, 480, false}, {2, 2, false},    {1280, 96, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const PixelBuffer scaled = source.Scaled(c.width, c.height);
        if (c.empty) {
            EXPECT_EQ(scaled.DataSize(), 0u);
            EXPECT_EQ(scaled.Width(), 0);
        } else {
            EXPECT_EQ(scaled.Width(), c.width);
            EXPECT_EQ(scaled.Height(), c.height);
            EXPECT_EQ(scaled.DataSize(), PixelBuffer(c.width, c.height).DataSize());
        }
    }
}

TEST(PixelBufferTest, ScaledKeepsPlanesInPlace) {
    // Same size: every byte comes back where it was.
    const PixelBuffer pattern = Pattern(64, 48);
    // Scaling to the same size must map each sample to itself, so any rounding offset in the
    // sampling would show up here.
    EXPECT_EQ(Bytes(pattern.Scaled(64, 48)), Bytes(pattern));

    // Nearest sample of uniform planes keeps each plane's value in its plane.
    for (auto [w, h] : {std::pair{32, 16}, std::pair{320, 240}}) {
        // 160x120 to 32x16 shrinks by 5 across and 7.5 down, a ratio that isn't whole; 320x240
        // doubles both sides.
        const PixelBuffer scaled = Uniform(160, 120, 10, 200, 50).Scaled(w, h);
        ASSERT_EQ(scaled.Width(), w);
        // The start of the next plane serves as the end of this one, which works because the
        // planes are contiguous in the order Y, Cr, Cb.
        EXPECT_TRUE(
            std::all_of(scaled.YPlane(), scaled.VPlane(), [](uint8_t b) { return b == 10; }));
        EXPECT_TRUE(
            std::all_of(scaled.VPlane(), scaled.UPlane(), [](uint8_t b) { return b == 200; }));
        EXPECT_TRUE(std::all_of(scaled.UPlane(), scaled.YPlane() + scaled.DataSize(),
                                [](uint8_t b) { return b == 50; }));
    }

    // Doubling by nearest sample repeats each source sample in a 2x2 block.
    const PixelBuffer small = Pattern(4, 4);
    // For example, the doubled pixel at row 5, column 2 comes from row 2, column 1 of the small
    // image.
    const PixelBuffer doubled = small.Scaled(8, 8);
    ASSERT_EQ(doubled.Width(), 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(doubled.YPlane()[r * 8 + c], small.YPlane()[(r / 2) * 4 + c / 2]);
}

TEST(PixelBufferTest, SwappedChromaExchangesPlanes) {
    const PixelBuffer image = Pattern(16, 6);
    const PixelBuffer swapped = image.CopyWithSwappedChroma();
    ASSERT_EQ(swapped.Width(), 16);
    ASSERT_EQ(swapped.Height(), 6);
    // Here the luma takes 96 bytes and each chroma plane 24.
    const size_t chroma = image.ChromaSize();
    EXPECT_EQ(std::memcmp(swapped.YPlane(), image.YPlane(), image.LumaSize()), 0);
    EXPECT_EQ(std::memcmp(swapped.VPlane(), image.UPlane(), chroma), 0);
    EXPECT_EQ(std::memcmp(swapped.UPlane(), image.VPlane(), chroma), 0);
    // Guards the test itself: if Pattern gave equal chroma planes, the comparisons above would
    // pass without any swap.
    EXPECT_NE(Bytes(swapped), Bytes(image));
    EXPECT_EQ(Bytes(swapped.CopyWithSwappedChroma()), Bytes(image));
}

TEST(PixelBufferTest, RgbaOfKnownPixels) {
    struct Case {
        uint8_t y, cr, cb;
        uint8_t r, g, b;
    };
    // The expected bytes are the formula's results clamped and then cut down to whole numbers, so
    // 202.7 gives 202.
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},         // black
        {235, 128, 128, 254, 254, 254},  // 219 x 1.164 = 254.9
        {16, 255, 128, 202, 0, 0},       // 127 x 1.596 = 202.7
        {255, 255, 255, 255, 125, 255},  // R, B clamped; G = 278.2 - 103.3 - 49.7
        {0, 0, 0, 0, 135, 0},            // clamped low; G = -18.6 + 104.1 + 50.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "/" + std::to_string(c.cr) + "/" + std::to_string(c.cb));
        // A 2x2 image is one chroma block, so its four pixels must come out the same: 4 pixels * 4
        // bytes = 16.
        const ByteBuffer rgba = Uniform(2, 2, c.y, c.cr, c.cb).ToRGBA();
        ASSERT_EQ(rgba.Length(), 16u);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(rgba.GetByte(p * 4 + 0), c.r);
            EXPECT_EQ(rgba.GetByte(p * 4 + 1), c.g);
            EXPECT_EQ(rgba.GetByte(p * 4 + 2), c.b);
            EXPECT_EQ(rgba.GetByte(p * 4 + 3), 0u);
        }
    }
}

// Every (Y, Cr, Cb) triple once: each 2x2 block carries one chroma pair and
// four consecutive luma values, 64 blocks per pair, in a 4096 x 4096 image.
TEST(PixelBufferTest, RgbaMatchesTheFormulaForEveryTriple) {
    // There are 2048 * 2048 = 4194304 chroma samples, exactly 65536 chroma pairs * 64 blocks. With
    // 4 luma values to a block, 64 blocks cover all 256.
    constexpr int kSide = 4096;
    PixelBuffer image(kSide, kSide);
    // Stops here if the size is refused, since the loops below would otherwise write through null
    // planes.
    ASSERT_EQ(image.Width(), kSide);
    constexpr int kChromaSide = kSide / 2;
    for (int i = 0; i < kChromaSide; ++i) {
        for (int j = 0; j < kChromaSide; ++j) {
            // Traced for k = 130: pair is 2, so Cr = 0 and Cb = 2; lumaBase is (130 % 64) * 4 = 8,
            // so the block holds luma 8 to 11.
            const int k = i * kChromaSide + j;
            const int pair = k / 64;
            const int lumaBase = (k % 64) * 4;
            image.VPlane()[k] = static_cast<uint8_t>(pair >> 8);
            image.UPlane()[k] = static_cast<uint8_t>(pair & 0xff);
            // Spreads q over the block: q / 2 picks the row and q % 2 the column, so q = 2 is the
            // lower left pixel.
            for (int q = 0; q < 4; ++q)
                image.YPlane()[(2 * i + q / 2) * kSide + 2 * j + q % 2] =
                    static_cast<uint8_t>(lumaBase + q);
        }
    }
    const ByteBuffer rgba = image.ToRGBA();
    std::vector<uint8_t> expected;
    ReferenceRgba(image, expected);
    ASSERT_EQ(rgba.Length(), expected.size());
    // Mismatches are counted and checked once, because one expectation for each of the 67108864
    // bytes would be slow and could flood the log.
    size_t mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i) mismatches += rgba.Data()[i] != expected[i];
    EXPECT_EQ(mismatches, 0u);
}

TEST(PixelBufferTest, RgbaIndexesChromaByBlock) {
    // Distinct chroma per 2x2 block and distinct luma per pixel.
    const PixelBuffer image = Pattern(6, 4);
    std::vector<uint8_t> expected;
    ReferenceRgba(image, expected);
    const ByteBuffer rgba = image.ToRGBA();
    ASSERT_EQ(rgba.Length(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(rgba.Data(), rgba.Data() + rgba.Length()), expected);
}

TEST(PixelBufferTest, JpegOfTestFramePassesJpeginfoAndDecodes) {
    const ByteBuffer jpeg = Pattern(640, 480).EncodeJpeg(50);
    ASSERT_GT(jpeg.Length(), 0u);
    JpegInfo info;
    ASSERT_TRUE(ReadJpegHeader(jpeg, info));
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.subsampling, TJSAMP_420);

    // mkstemp needs the six X characters at the end and overwrites them in place, so the path must
    // be a writable string and holds the real name only after the call.
    std::string path = (std::filesystem::temp_directory_path() / "pixelbuffer-XXXXXX").string();
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, jpeg.Data(), jpeg.Length()), static_cast<ssize_t>(jpeg.Length()));
    close(fd);
    // The file is closed before the tool opens it. Standard error is merged into the output so
    // that a failure message shows what the tool said.
    const test::CommandResult jpeginfo = test::RunCommand("jpeginfo -c '" + path + "' 2>&1");
    const std::string& output = jpeginfo.output;
    // Removed before the checks on the output, so a failed one doesn't leave the file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(jpeginfo.exitCode, 0) << output;
    // e.g. "/tmp/pixelbuffer-Ab12Cd  640 x  480 24bit N JFIF  46517 OK"
    std::istringstream words(output);
    // Splitting on white space absorbs the padding around the numbers; "640 x  480" becomes three
    // tokens, which are joined again below.
    std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
    ASSERT_GE(tokens.size(), 5u) << output;
    EXPECT_EQ(tokens[1] + tokens[2] + tokens[3], "640x480") << output;
    EXPECT_EQ(tokens.back(), "OK") << output;
}

TEST(PixelBufferTest, JpegEqualsSwappedCopyThroughSingleBufferEncoder) {
    // The encoder reads the planes in place; the result must be the very
    // file that the swapped copy through tjCompressFromYUV gives.
    const PixelBuffer image = Pattern(320, 240);
    const ByteBuffer jpeg = image.EncodeJpeg(50);
    // tjCompressFromYUV expects Cb before Cr, while the buffer stores Cr first; the swapped copy
    // puts the planes in the library's order. The 1 after the width says that rows have no
    // padding.
    const PixelBuffer swapped = image.CopyWithSwappedChroma();
    tjhandle compressor = tjInitCompress();
    // A null pointer with size 0 lets TurboJPEG allocate the output, which must then be released
    // with tjFree.
    unsigned char* reference = nullptr;
    unsigned long referenceSize = 0;
    ASSERT_EQ(tjCompressFromYUV(compressor, swapped.YPlane(), 320, 1, 240, TJSAMP_420, &reference,
                                &referenceSize, 50, 0),
              0);
    tjDestroy(compressor);
    const ByteBuffer expected(reference, static_cast<unsigned>(referenceSize));
    tjFree(reference);
    EXPECT_TRUE(jpeg == expected);
}

TEST(PixelBufferTest, JpegKeepsColourAndQuality) {
    // Saturated red in video range: the decoded pixels stay red, so Cb and
    // Cr reached the encoder in the right order.
    const ByteBuffer jpeg = Uniform(64, 64, 81, 240, 90).EncodeJpeg(90);
    const std::vector<uint8_t> rgb = DecodeToRgb(jpeg, 64, 64);
    ASSERT_EQ(rgb.size(), 64u * 64 * 3);
    EXPECT_GT(rgb[0], 200);
    EXPECT_LT(rgb[1], 60);
    EXPECT_LT(rgb[2], 60);

    const PixelBuffer image = Pattern(64, 64);
    EXPECT_GT(image.EncodeJpeg(95).Length(), image.EncodeJpeg(10).Length());
    // Qualities 1 to 100 are accepted. Anything outside gives an empty result instead of being
    // clamped to the nearest limit.
    for (int quality : {0, -1, 101}) EXPECT_EQ(image.EncodeJpeg(quality).Length(), 0u) << quality;
    for (int quality : {1, 100}) EXPECT_GT(image.EncodeJpeg(quality).Length(), 0u) << quality;
}

// Odd sizes: the libraries would read (w + 1) / 2 x (h + 1) / 2 chroma samples.
// AddressSanitizer sees our own reads; the libraries are not instrumented, so
// their reads show only under valgrind (clean when last checked).
TEST(PixelBufferTest, OddSizesStayInsideTheBuffer) {
    const std::pair<int, int> sizes[] = {{3, 3}, {641, 481}, {1, 1}, {1, 2},
                                         {5, 1}, {7, 4},     {4, 7}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const PixelBuffer image = Pattern(w, h);
        ASSERT_EQ(image.Width(), w);

        // Rounds each side up to the next even number: 641x481 becomes 642x482, while an even 4
        // stays 4. Scaled refuses odd targets, so this is the nearest legal size that isn't
        // smaller than the source.
        const PixelBuffer scaled = image.Scaled(2 * ((w + 1) / 2), 2 * ((h + 1) / 2));
        EXPECT_GT(scaled.DataSize(), 0u);
        EXPECT_GT(image.Scaled(640, 480).DataSize(), 0u);
        // Setting the lowest bit makes the width odd (4 becomes 5), so the target is refused
        // whatever the source size.
        EXPECT_EQ(image.Scaled(w | 1, 4).DataSize(), 0u);

        EXPECT_EQ(image.ToRGBA().Length(), size_t(w) * h * 4);

        const ByteBuffer jpeg = image.EncodeJpeg(50);
        JpegInfo info;
        ASSERT_TRUE(ReadJpegHeader(jpeg, info));
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);

        // Two swaps must restore every byte, also where the chroma length doesn't form whole rows.
        EXPECT_EQ(Bytes(image.CopyWithSwappedChroma().CopyWithSwappedChroma()), Bytes(image));
    }
}

TEST(PixelBufferTest, OddSizesRepeatTheEdgeChroma) {
    // Chroma samples the planes lack repeat the nearest held one, so a
    // uniform odd image converts to uniform pixels.
    for (auto [w, h] : {std::pair{3, 3}, std::pair{7, 5}, std::pair{1, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // With no chroma sample to repeat, the conversion has to use the neutral 128, so the 1x1
        // result is grey.
        const uint8_t cr = w == 1 ? 128 : 200;  // a 1-wide image holds no chroma
        const ByteBuffer rgba = Uniform(w, h, 120, 200, 60).ToRGBA();
        // An even 2x2 image of the same colour supplies the expected pixel. Since it is uniform, i
        // % 4 compares each channel with that of its first pixel.
        const ByteBuffer expected = Uniform(2, 2, 120, cr, w == 1 ? 128 : 60).ToRGBA();
        ASSERT_EQ(rgba.Length(), size_t(w) * h * 4);
        for (unsigned i = 0; i < rgba.Length(); ++i)
            ASSERT_EQ(rgba.GetByte(i), expected.GetByte(i % 4)) << i;
    }
}

}  // namespace
}  // namespace vyra
