// Codec costs on the live and recording paths: VP8 encoding per frame at the
// sizes viewers ask for (real-time deadline, constrained quality, bitrate
// scaled by area), the encoder's chosen speed beside the library's default
// on noisy camera-like content (time per frame and PSNR of the decoded
// result, also with a viewer session's bound on frame sizes), the largest
// image message of a session, and Vorbis encoding per second of captured
// mono audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "media/AudioSample.h"
#include "media/PixelBuffer.h"
#include "media/VorbisEncoder.h"
#include "media/Vp8Encoder.h"
#include "net/MacConnection.h"
#include "support/CameraScene.h"

namespace {

using vyra::test::MovingFrame;
using vyra::test::NoisyFrame;

void BM_Vp8EncodeFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<vyra::PixelBuffer> frames;
    for (int t = 0; t < 60; ++t) frames.push_back(MovingFrame(width, height, t));
    vyra::Vp8Encoder encoder;
    if (!encoder.Init(width, height, vyra::Vp8Encoder::kDefaultFps)) {
        state.SkipWithError("encoder did not initialise");
        return;
    }
    size_t index = 0, bytes = 0;
    for (auto _ : state) {
        uint8_t key = 0;
        vyra::ByteBuffer encoded = encoder.Encode(frames[index++ % frames.size()], &key);
        bytes += encoded.Length();
        benchmark::DoNotOptimize(encoded.Data());
    }
    state.counters["bytes_per_frame"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vp8EncodeFrame)
    ->Args({320, 240})
    ->Args({640, 480})
    ->Args({1136, 640})
    ->Unit(benchmark::kMillisecond);

// Squared error of one decoded plane against the source plane.
double PlaneSquaredError(const uint8_t* source, int width, int height, const uint8_t* decoded,
                         int stride) {
    double sum = 0;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const double d = double(source[r * width + c]) - decoded[r * stride + c];
            sum += d * d;
        }
    }
    return sum;
}

// PSNR over the three planes of one frame, from its decoded image.
double FramePsnr(const vyra::PixelBuffer& source, const vpx_image_t& image) {
    const int w = source.Width(), h = source.Height();
    const double error = PlaneSquaredError(source.YPlane(), w, h, image.planes[VPX_PLANE_Y],
                                           image.stride[VPX_PLANE_Y]) +
                         PlaneSquaredError(source.UPlane(), w / 2, h / 2, image.planes[VPX_PLANE_U],
                                           image.stride[VPX_PLANE_U]) +
                         PlaneSquaredError(source.VPlane(), w / 2, h / 2, image.planes[VPX_PLANE_V],
                                           image.stride[VPX_PLANE_V]);
    const double samples = double(w) * h * 1.5;
    const double mse = std::max(error / samples, 1e-10);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Arguments: width, height, cpu-used, and whether frames are bounded as a
// viewer session bounds them (its first window). The time is the encoding
// alone; the PSNR counter is the mean over the frames of the decoded stream.
void BM_Vp8EncodeNoisySpeed(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int cpuUsed = static_cast<int>(state.range(2));
    std::mt19937 random(7);
    std::vector<vyra::PixelBuffer> frames;
    for (int t = 0; t < 45; ++t) frames.push_back(NoisyFrame(width, height, t, random));
    vyra::Vp8Encoder encoder;
    if (state.range(3) != 0)
        encoder.SetMaxFrameBytes(vyra::MacConnection::kMaxImageFrameLength);
    vpx_codec_ctx_t decoder{};
    if (!encoder.Init(width, height, vyra::Vp8Encoder::kDefaultFps, cpuUsed) ||
        vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        state.SkipWithError("codec did not initialise");
        return;
    }
    size_t index = 0, bytes = 0, measured = 0;
    double psnrSum = 0;
    for (auto _ : state) {
        const vyra::PixelBuffer& frame = frames[index++ % frames.size()];
        uint8_t key = 0;
        vyra::ByteBuffer encoded = encoder.Encode(frame, &key);
        state.PauseTiming();
        bytes += encoded.Length();
        if (vpx_codec_decode(&decoder, encoded.Data(), encoded.Length(), nullptr, 0) ==
            VPX_CODEC_OK) {
            vpx_codec_iter_t iterator = nullptr;
            if (const vpx_image_t* image = vpx_codec_get_frame(&decoder, &iterator)) {
                psnrSum += FramePsnr(frame, *image);
                ++measured;
            }
        }
        state.ResumeTiming();
    }
    vpx_codec_destroy(&decoder);
    state.counters["psnr_db"] = measured == 0 ? 0 : psnrSum / double(measured);
    state.counters["bytes_per_frame"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vp8EncodeNoisySpeed)
    ->ArgNames({"w", "h", "cpu_used", "bounded"})
    ->Args({640, 480, vyra::Vp8Encoder::kLibraryCpuUsed, 0})
    ->Args({640, 480, vyra::Vp8Encoder::kCpuUsed, 0})
    ->Args({640, 480, vyra::Vp8Encoder::kCpuUsed, 1})
    ->Args({1136, 640, vyra::Vp8Encoder::kLibraryCpuUsed, 0})
    ->Args({1136, 640, vyra::Vp8Encoder::kCpuUsed, 0})
    ->Args({1136, 640, vyra::Vp8Encoder::kCpuUsed, 1})
    ->Iterations(270)
    ->Unit(benchmark::kMillisecond);

// A new viewer's first frame: the session's encoder started at the viewer's
// size, bounded as a session bounds it, and its first (key) frame of noisy
// content; the part of a first picture's wait the network thread spends.
void BM_Vp8FirstFrameOfASession(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::mt19937 random(7);
    const vyra::PixelBuffer frame = NoisyFrame(width, height, 0, random);
    size_t bytes = 0;
    for (auto _ : state) {
        vyra::Vp8Encoder encoder;
        encoder.SetMaxFrameBytes(vyra::MacConnection::kMaxImageFrameLength);
        bytes = encoder.Encode(frame, nullptr).Length();
    }
    state.counters["key_frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Vp8FirstFrameOfASession)
    ->ArgNames({"w", "h"})
    ->Args({640, 480})
    ->Args({1136, 640})
    ->Unit(benchmark::kMillisecond);

// A viewer session's encoder over 60 s of noisy content at 15 fps: the
// largest image message it sends, enveloped with the widest cipher block,
// against the message layer's first window (60 chunks of 1024 bytes).
void BM_Vp8SessionLargestImageMessage(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    constexpr int kFrames = 60 * vyra::Vp8Encoder::kDefaultFps;
    std::mt19937 random(5);
    std::vector<vyra::PixelBuffer> frames;
    // A new noise field for every frame, as a sensor gives; the scene moves.
    for (int t = 0; t < kFrames; ++t) frames.push_back(NoisyFrame(width, height, t, random, 10.0));
    uint32_t largest = 0;
    for (auto _ : state) {
        vyra::Vp8Encoder encoder;
        encoder.SetMaxFrameBytes(vyra::MacConnection::kMaxImageFrameLength);
        for (const vyra::PixelBuffer& frame : frames)
            largest = std::max(largest, encoder.Encode(frame, nullptr).Length());
    }
    const double window = vyra::ClientConnection::kWindowMax * vyra::ClientConnection::kChunkSize;
    const double message =
        largest + vyra::MacConnection::kImageHeaderLength + vyra::MacConnection::kEnvelopeRoom;
    state.counters["largest_message"] = message;
    state.counters["first_window"] = window;
    state.counters["fits"] = message <= window ? 1 : 0;
}
BENCHMARK(BM_Vp8SessionLargestImageMessage)
    ->ArgNames({"w", "h"})
    ->Args({640, 480})
    ->Args({1136, 640})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One iteration encodes one second of a tone, delivered in 1024-frame
// samples as the capture paths deliver it.
void BM_VorbisEncodeSecond(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    std::vector<vyra::AudioSample> second;
    for (int start = 0; start < rate; start += 1024) {
        std::vector<float> block;
        for (int i = start; i < std::min(rate, start + 1024); ++i)
            block.push_back(static_cast<float>(0.4 * std::sin(2 * 3.14159265 * 440 * i / rate)));
        second.emplace_back(block.data(), static_cast<uint32_t>(block.size() * 4),
                            vyra::AudioSample::kKindPcm, rate, 1, 32, 1, 9, 4, 4);
    }
    vyra::VorbisEncoder encoder;
    if (!encoder.Init(rate)) {
        state.SkipWithError("encoder did not initialise");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        for (const vyra::AudioSample& sample : second)
            for (const vyra::AudioSample& packet : encoder.Encode(sample))
                bytes += packet.Data().Length();
    }
    state.counters["bytes_per_second"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VorbisEncodeSecond)->Arg(16000)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace
