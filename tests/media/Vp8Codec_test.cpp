#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/PixelBuffer.h"
#include "media/Vp8Decoder.h"
#include "media/Vp8Encoder.h"
#include "support/CameraScene.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

uint8_t ToByte(double value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

// A camera-like frame that moves with t: smooth luma waves, a bright square
// sliding across, slowly varying chroma.
PixelBuffer MovingPattern(int width, int height, int t) {
    PixelBuffer frame(width, height);
    const int boxX = (t * 9) % std::max(1, width - 24);
    const int boxY = (t * 5) % std::max(1, height - 24);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const bool box = c >= boxX && c < boxX + 24 && r >= boxY && r < boxY + 24;
            frame.YPlane()[r * width + c] = box ? 225
                                                : ToByte(120 + 45 * std::sin((c + 4.0 * t) / 17.0) +
                                                         35 * std::cos((r + 2.0 * t) / 13.0));
        }
    }
    const int cw = width / 2;
    for (int i = 0; i < frame.ChromaSize(); ++i) {
        const int r = cw > 0 ? i / cw : 0, c = cw > 0 ? i % cw : 0;
        frame.UPlane()[i] = ToByte(128 + 40 * std::sin((c + 2.0 * t) / 23.0));
        frame.VPlane()[i] = ToByte(128 + 40 * std::cos((r + t) / 19.0));
    }
    return frame;
}

// The frame as raw I420 (Y, Cb, Cr), the layout ffmpeg and vpxdec use.
void AppendI420(const PixelBuffer& frame, Bytes& out) {
    out.insert(out.end(), frame.YPlane(), frame.YPlane() + frame.LumaSize());
    out.insert(out.end(), frame.UPlane(), frame.UPlane() + frame.ChromaSize());
    out.insert(out.end(), frame.VPlane(), frame.VPlane() + frame.ChromaSize());
}

void PutLE(Bytes& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// IVF: a 32-byte file header ("DKIF", version 0, header size 32, "VP80",
// width, height, timebase denominator and numerator, frame count, unused),
// then per frame a 12-byte header (size, 64-bit time stamp) and the frame.
Bytes Ivf(int width, int height, int fps, const std::vector<ByteBuffer>& frames) {
    Bytes file = {'D', 'K', 'I', 'F'};
    PutLE(file, 0, 2);
    PutLE(file, 32, 2);
    file.insert(file.end(), {'V', 'P', '8', '0'});
    PutLE(file, width, 2);
    PutLE(file, height, 2);
    PutLE(file, fps, 4);
    PutLE(file, 1, 4);
    PutLE(file, frames.size(), 4);
    PutLE(file, 0, 4);
    for (size_t i = 0; i < frames.size(); ++i) {
        PutLE(file, frames[i].Length(), 4);
        PutLE(file, i, 8);
        file.insert(file.end(), frames[i].Data(), frames[i].Data() + frames[i].Length());
    }
    return file;
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A VP8 frame tag's lowest bit is 0 for a key frame.
bool TagSaysKeyFrame(const ByteBuffer& frame) {
    return frame.Length() > 0 && (frame.Data()[0] & 1) == 0;
}

// The BT.601 video-range conversion written out per pixel on an I420 frame
// ((w + 1) / 2 x (h + 1) / 2 chroma samples).
Bytes ReferenceRgba(const uint8_t* i420, int w, int h) {
    Bytes out;
    out.reserve(size_t(w) * h * 4);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* cb = i420 + w * h;
    const uint8_t* cr = cb + cw * ch;
    auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const double l = (i420[r * w + c] - 16) * 1.164;
            const int u = cb[(r / 2) * cw + c / 2] - 128;
            const int v = cr[(r / 2) * cw + c / 2] - 128;
            out.push_back(clamp(l + 1.596 * v));
            out.push_back(clamp(l - 0.813 * v - 0.391 * u));
            out.push_back(clamp(l + 2.018 * u));
            out.push_back(0);
        }
    }
    return out;
}

std::string Size(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// What the encoder made of a clip, with the reference it should look like.
struct Clip {
    std::vector<ByteBuffer> frames;
    std::vector<uint8_t> keyBytes;  // as Encode left them
    Bytes reference;                // the input at the encoder's size, I420
};

// Frames 10 and 20 ask for a key frame (20 with a non-zero byte other than
// 1); the rest leave the choice to the library.
uint8_t KeyRequest(int index) {
    return index == 10 ? 1 : index == 20 ? 7 : 0;
}

class Vp8OracleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }

    // Encodes count frames of the moving pattern at the input size.
    Clip Encode(Vp8Encoder& encoder, int inputWidth, int inputHeight, int count) {
        Clip clip;
        for (int i = 0; i < count; ++i) {
            const PixelBuffer frame = MovingPattern(inputWidth, inputHeight, i);
            uint8_t key = KeyRequest(i);
            ByteBuffer encoded = encoder.Encode(frame, &key);
            EXPECT_GT(encoded.Length(), 0u) << "frame " << i;
            clip.frames.push_back(std::move(encoded));
            clip.keyBytes.push_back(key);
            AppendI420(frame.Scaled(encoder.Width(), encoder.Height()), clip.reference);
        }
        return clip;
    }

    std::filesystem::path WriteIvf(const Clip& clip, int width, int height) {
        const auto path = m_folder.Path() / "clip.ivf";
        WriteFile(path, Ivf(width, height, Vp8Encoder::kDefaultFps, clip.frames));
        return path;
    }

    // vpxdec's I420 frames of the file, empty when it fails.
    Bytes Vpxdec(const std::filesystem::path& ivf) {
        const auto out = m_folder.Path() / "decoded.yuv";
        const test::CommandResult result =
            test::RunCommand("vpxdec --i420 -o '" + out.string() + "' '" + ivf.string() + "' 2>&1");
        if (result.exitCode != 0) {
            ADD_FAILURE() << "vpxdec: " << result.output;
            return {};
        }
        return ReadFile(out);
    }

    // Average PSNR over all frames as ffmpeg's psnr filter reports it.
    double Psnr(const Bytes& decoded, const Bytes& reference, int width, int height) {
        const auto a = m_folder.Path() / "a.yuv", b = m_folder.Path() / "b.yuv";
        WriteFile(a, decoded);
        WriteFile(b, reference);
        const std::string input = "-f rawvideo -pix_fmt yuv420p -s " + Size(width, height) + " -i ";
        const test::CommandResult result =
            test::RunCommand("ffmpeg -nostdin -hide_banner " + input + "'" + a.string() + "' " +
                             input + "'" + b.string() + "' -lavfi psnr -f null - 2>&1");
        const size_t at = result.output.find("average:");
        if (result.exitCode != 0 || at == std::string::npos) {
            ADD_FAILURE() << "ffmpeg psnr: " << result.output;
            return 0;
        }
        return std::atof(result.output.c_str() + at + 8);
    }

    test::TempFolder m_folder{"vp8-codec"};
};

TEST_F(Vp8OracleTest, IvfDecodesAtEncoderSizeWithReportedKeyFramesAndQuality) {
    const struct {
        const char* name;
        int initWidth, initHeight;  // 0: lazy initialisation by Encode
        int inputWidth, inputHeight;
        int width, height;  // the stream's size
    } cases[] = {
        {"lazy", 0, 0, 320, 240, 320, 240},
        {"larger input scaled down", 320, 240, 640, 480, 320, 240},
        {"smaller input scaled up", 640, 480, 320, 240, 640, 480},
        {"size off the macroblock grid", 0, 0, 170, 98, 170, 98},
    };
    const int count = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vp8Encoder encoder;
        if (c.initWidth != 0) {
            ASSERT_TRUE(encoder.Init(c.initWidth, c.initHeight, Vp8Encoder::kDefaultFps));
        }
        const Clip clip = Encode(encoder, c.inputWidth, c.inputHeight, count);
        ASSERT_EQ(encoder.Width(), c.width);
        ASSERT_EQ(encoder.Height(), c.height);
        EXPECT_EQ(encoder.FrameCounter(), count);

        // The first frame and the requested ones are key frames; the byte
        // reports what each frame is, as the bitstream says.
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(clip.keyBytes[i], TagSaysKeyFrame(clip.frames[i]) ? 1 : 0) << "frame " << i;
            if (i == 0 || KeyRequest(i) != 0) {
                EXPECT_EQ(clip.keyBytes[i], 1) << "frame " << i;
            }
        }
        EXPECT_LT(std::count(clip.keyBytes.begin(), clip.keyBytes.end(), 1), count / 2);

        const auto ivf = WriteIvf(clip, c.width, c.height);
        const test::CommandResult probe = test::RunCommand(
            "ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,width,height "
            "-of csv=p=0 '" +
            ivf.string() + "'");
        ASSERT_EQ(probe.exitCode, 0);
        std::istringstream lines(probe.output);
        std::string line;
        int frame = 0;
        while (std::getline(lines, line)) {
            if (line.empty())
                continue;
            ASSERT_LT(frame, count);
            EXPECT_EQ(line, std::to_string(clip.keyBytes[frame]) + "," + std::to_string(c.width) +
                                "," + std::to_string(c.height))
                << "frame " << frame;
            ++frame;
        }
        EXPECT_EQ(frame, count);

        const Bytes decoded = Vpxdec(ivf);
        ASSERT_EQ(decoded.size(), clip.reference.size());
        EXPECT_GT(Psnr(decoded, clip.reference, c.width, c.height), 30.0);
    }
}

TEST_F(Vp8OracleTest, DecoderGivesTheReferenceConversionOfWhatVpxdecDecodes) {
    // 170x98 makes libvpx's strides differ from the width; 321x241 has odd
    // sides.
    const struct { int width, height; } cases[] = {{320, 240}, {170, 98}, {321, 241}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Size(c.width, c.height));
        Vp8Encoder encoder;
        const Clip clip = Encode(encoder, c.width, c.height, 12);
        const Bytes decoded = Vpxdec(WriteIvf(clip, c.width, c.height));
        const size_t frameBytes =
            size_t(c.width) * c.height + 2 * size_t((c.width + 1) / 2) * ((c.height + 1) / 2);
        ASSERT_EQ(decoded.size(), frameBytes * clip.frames.size());

        Vp8Decoder decoder;
        ASSERT_TRUE(decoder.Open(c.width, c.height));
        ByteBuffer rgba;
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            rgba = decoder.DecodeToRGBA(clip.frames[i].Data(), clip.frames[i].Length());
            ASSERT_EQ(rgba.Length(), size_t(c.width) * c.height * 4) << "frame " << i;
            const Bytes expected =
                ReferenceRgba(decoded.data() + i * frameBytes, c.width, c.height);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rgba.Data())) << "frame " << i;
        }

        // Close to the colour conversion of the original, too.
        const ByteBuffer original = MovingPattern(c.width, c.height, 11).ToRGBA();
        ASSERT_EQ(rgba.Length(), original.Length());
        double sum = 0;
        for (uint32_t i = 0; i < original.Length(); ++i)
            sum += std::abs(int(original.Data()[i]) - int(rgba.Data()[i]));
        EXPECT_LT(sum / original.Length(), 4.0);
    }
}

TEST(Vp8EncoderTest, RefusedSizesLeaveItUninitialised) {
    const struct {
        int width, height, fps;
    } cases[] = {
        {0, 240, 15},   {320, 0, 15},   {-320, 240, 15},   {320, -2, 15},
        {16384, 2, 15}, {2, 16384, 15}, {16383, 8192, 15},  // over 64 Mpx
        {320, 240, 0},  {320, 240, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Size(c.width, c.height) + "@" + std::to_string(c.fps));
        Vp8Encoder encoder;
        ASSERT_TRUE(encoder.Init(64, 64, 15));
        EXPECT_FALSE(encoder.Init(c.width, c.height, c.fps));
        EXPECT_FALSE(encoder.IsInitialized());
        EXPECT_EQ(encoder.Width(), 0);
        EXPECT_EQ(encoder.Height(), 0);
    }
    Vp8Encoder encoder;
    EXPECT_TRUE(encoder.Init(16383, 2, 5));
    // Odd sizes down to one pixel, where a frame holds little or no chroma
    // (what comes out of the smallest is up to the bitrate rule).
    for (const int side : {1, 3}) {
        ASSERT_TRUE(encoder.Init(side, side, 15));
        encoder.Encode(MovingPattern(side, side, 0), nullptr);
    }
    encoder.Close();
    uint8_t key = 0;
    EXPECT_GT(encoder.Encode(MovingPattern(17, 19, 0), &key).Length(), 0u);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(encoder.Width(), 17);
}

TEST(Vp8EncoderTest, LifecycleAndFailedEncodes) {
    Vp8Encoder encoder;
    EXPECT_FALSE(encoder.IsInitialized());
    EXPECT_EQ(encoder.Width(), 0);
    EXPECT_EQ(encoder.Height(), 0);

    // An empty frame cannot initialise it.
    uint8_t key = 5;
    EXPECT_EQ(encoder.Encode(PixelBuffer(), &key).Length(), 0u);
    EXPECT_FALSE(encoder.IsInitialized());
    EXPECT_EQ(key, 5);

    // An odd size: a frame of another size cannot be scaled to it, so the
    // encode fails and the frame counter stays.
    EXPECT_GT(encoder.Encode(MovingPattern(321, 241, 0), nullptr).Length(), 0u);
    EXPECT_EQ(encoder.Width(), 321);
    EXPECT_EQ(encoder.FrameCounter(), 1);
    EXPECT_EQ(encoder.Encode(MovingPattern(640, 480, 1), &key).Length(), 0u);
    EXPECT_EQ(encoder.Encode(PixelBuffer(), &key).Length(), 0u);
    EXPECT_EQ(encoder.FrameCounter(), 1);
    EXPECT_EQ(key, 5);
    key = 0;
    const ByteBuffer second = encoder.Encode(MovingPattern(321, 241, 1), &key);
    EXPECT_GT(second.Length(), 0u);
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(TagSaysKeyFrame(second));
    EXPECT_EQ(encoder.FrameCounter(), 2);

    // Closing forgets the size; the next frame sets a new one and starts
    // with a key frame.
    encoder.Close();
    EXPECT_FALSE(encoder.IsInitialized());
    EXPECT_EQ(encoder.Width(), 0);
    key = 0;
    EXPECT_GT(encoder.Encode(MovingPattern(640, 480, 0), &key).Length(), 0u);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(encoder.Width(), 640);
    EXPECT_EQ(encoder.Height(), 480);
    EXPECT_EQ(encoder.FrameCounter(), 1);

    // Init again starts the count afresh.
    EXPECT_TRUE(encoder.Init(160, 120, 5));
    EXPECT_EQ(encoder.FrameCounter(), 0);
    encoder.Close();
    encoder.Close();
    EXPECT_FALSE(encoder.IsInitialized());
}

// A bound the delta frames of a noisy picture keep crossing: each crossing
// delta frame is replaced by a key frame of the same picture, so every frame
// out is within the bound or a key frame, and the stream decodes frame after
// frame as a viewer gets it.
TEST(Vp8EncoderTest, BoundedFramesReplaceOversizedDeltaFramesWithKeyFrames) {
    constexpr uint32_t bound = 6000;
    Vp8Encoder encoder;
    encoder.SetMaxFrameBytes(bound);
    ASSERT_TRUE(encoder.Init(320, 240, Vp8Encoder::kDefaultFps));
    Vp8Decoder decoder;
    decoder.Open(320, 240);
    std::mt19937 random(5);
    int keyFrames = 0;
    for (int t = 0; t < 30; ++t) {
        SCOPED_TRACE(t);
        uint8_t key = 0;
        const ByteBuffer frame = encoder.Encode(test::NoisyFrame(320, 240, t, random, 16.0), &key);
        ASSERT_GT(frame.Length(), 0u);
        EXPECT_EQ(key != 0, TagSaysKeyFrame(frame));
        if (key != 0)
            ++keyFrames;
        else
            EXPECT_LE(frame.Length(), bound);
        EXPECT_EQ(decoder.DecodeToRGBA(frame.Data(), frame.Length()).Length(), 320u * 240 * 4);
    }
    EXPECT_GT(keyFrames, 1);
    EXPECT_EQ(encoder.FrameCounter(), 30 + keyFrames - 1);
}

TEST(Vp8DecoderTest, OpenRefusesSizesOutsideTheLimits) {
    const struct {
        int width, height;
        bool open;
    } cases[] = {
        {0, 240, false},   {320, 0, false},   {-2, 2, false},       {2, -2, false},
        {16384, 2, false}, {2, 16384, false}, {16383, 8192, false},  // over 64 Mpx
        {1, 1, true},      {16383, 2, true},  {320, 240, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Size(c.width, c.height));
        Vp8Decoder decoder;
        ASSERT_TRUE(decoder.Open(64, 64));
        EXPECT_EQ(decoder.Open(c.width, c.height), c.open);
        EXPECT_EQ(decoder.IsOpen(), c.open);
    }
}

TEST(Vp8DecoderTest, UndecodableInputGivesEmptyResults) {
    Vp8Encoder encoder;
    uint8_t key = 0;
    const ByteBuffer keyFrame = encoder.Encode(MovingPattern(320, 240, 0), &key);
    ASSERT_GT(keyFrame.Length(), 20u);
    ASSERT_EQ(key, 1);
    key = 0;
    const ByteBuffer interFrame = encoder.Encode(MovingPattern(320, 240, 1), &key);
    ASSERT_EQ(key, 0);

    Vp8Decoder decoder;
    EXPECT_FALSE(decoder.IsOpen());
    EXPECT_EQ(decoder.DecodeToRGBA(keyFrame.Data(), keyFrame.Length()).Length(), 0u);

    const Bytes junk(500, 0xa5);
    const struct {
        const char* name;
        const uint8_t* data;
        uint32_t length;
        int openWidth, openHeight;
    } cases[] = {
        {"no bytes", keyFrame.Data(), 0, 320, 240},
        {"null data", nullptr, 100, 320, 240},
        {"junk", junk.data(), uint32_t(junk.size()), 320, 240},
        {"truncated key frame", keyFrame.Data(), 8, 320, 240},
        {"inter frame first", interFrame.Data(), interFrame.Length(), 320, 240},
        {"frame larger than opened", keyFrame.Data(), keyFrame.Length(), 160, 120},
        {"frame smaller than opened", keyFrame.Data(), keyFrame.Length(), 640, 480},
        {"frame of another width", keyFrame.Data(), keyFrame.Length(), 318, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(decoder.Open(c.openWidth, c.openHeight));
        EXPECT_EQ(decoder.DecodeToRGBA(c.data, c.length).Length(), 0u);
    }

    // The same decoder reopened at the right size decodes the stream.
    ASSERT_TRUE(decoder.Open(320, 240));
    EXPECT_EQ(decoder.DecodeToRGBA(keyFrame.Data(), keyFrame.Length()).Length(), 320u * 240 * 4);
    EXPECT_EQ(decoder.DecodeToRGBA(interFrame.Data(), interFrame.Length()).Length(),
              320u * 240 * 4);
    decoder.Close();
    EXPECT_FALSE(decoder.IsOpen());
    EXPECT_EQ(decoder.DecodeToRGBA(keyFrame.Data(), keyFrame.Length()).Length(), 0u);
}

}  // namespace
}  // namespace vyra
