// Per-frame image costs: JPEG encoding for previews and watch-alert images,
// nearest-sample scaling for viewers and the recorder, and RGBA conversion
// for cloud snapshots (against the plain per-pixel formula as a baseline).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/PixelBuffer.h"

namespace {

// A camera-like frame: smooth luma with some texture, slowly varying chroma.
vyra::PixelBuffer TestFrame(int width, int height) {
    vyra::PixelBuffer frame(width, height);
    // The luma stays between 16 and 230 (16 + at most 199 + at most 15), so the cast never wraps.
    // Row 1, column 2 gives 16 + 7 + 3 = 26.
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            frame.YPlane()[r * width + c] =
                static_cast<uint8_t>(16 + (r * 3 + c * 2) % 200 + ((r ^ c) & 15));
    // Each chroma plane has half the width and half the height. V changes only across the columns
    // and U only down the rows, both from 96 to 127 at the sizes used here.
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            frame.VPlane()[r * (width / 2) + c] = static_cast<uint8_t>(96 + (c * 64) / width);
            frame.UPlane()[r * (width / 2) + c] = static_cast<uint8_t>(96 + (r * 64) / height);
        }
    }
    return frame;
}

void BM_EncodeJpeg(benchmark::State& state) {
    const vyra::PixelBuffer frame = TestFrame(state.range(0), state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        // The JPEG buffer is created and released inside the loop, so its allocation counts
        // towards the time.
        vyra::ByteBuffer jpeg = frame.EncodeJpeg(50);
        bytes = jpeg.Length();
        benchmark::DoNotOptimize(jpeg.Data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeJpeg)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void BM_Scale1280x720To640x360(benchmark::State& state) {
    // Built before the loop, so filling the source frame is not timed.
    const vyra::PixelBuffer frame = TestFrame(1280, 720);
    for (auto _ : state) {
        vyra::PixelBuffer scaled = frame.Scaled(640, 360);
        benchmark::DoNotOptimize(scaled.YPlane());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Scale1280x720To640x360)->Unit(benchmark::kMicrosecond);

void BM_ToRGBA640x480(benchmark::State& state) {
    // The same picture and size as in the formula baseline, so the two times compare directly.
    const vyra::PixelBuffer frame = TestFrame(640, 480);
    for (auto _ : state) {
        vyra::ByteBuffer rgba = frame.ToRGBA();
        benchmark::DoNotOptimize(rgba.Data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToRGBA640x480)->Unit(benchmark::kMicrosecond);

// Baseline: the conversion formula evaluated for every pixel.
void BM_ToRGBA640x480Formula(benchmark::State& state) {
    const vyra::PixelBuffer frame = TestFrame(640, 480);
    const int w = frame.Width();
    const int h = frame.Height();
    // Clamping must come before the cast: converting a double outside the range of uint8_t is
    // undefined behaviour.
    auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
    for (auto _ : state) {
        // Allocated on each pass because ToRGBA also hands back a buffer per call.
        vyra::ByteBuffer rgba(static_cast<unsigned>(w * h * 4));
        uint8_t* out = rgba.Data();
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const int y = frame.YPlane()[r * w + c];
                // Each 2x2 block of pixels shares one chroma sample: row 3, column 5 reads index 1
                // * 320 + 2 = 322.
                const int cr = frame.VPlane()[(r / 2) * (w / 2) + c / 2];
                const int cb = frame.UPlane()[(r / 2) * (w / 2) + c / 2];
                // Luma 16 maps to 0. The frame's first pixel has Y 16 and both chroma values 96,
                // giving about -51, 38.5 and -64.6, stored as 0, 38, 0.
                const double l = (y - 16) * 1.164;
                *out++ = clamp(l + 1.596 * (cr - 128));
                *out++ = clamp(l - 0.813 * (cr - 128) - 0.391 * (cb - 128));
                *out++ = clamp(l + 2.018 * (cb - 128));
                *out++ = 0;
            }
        }
        benchmark::DoNotOptimize(rgba.Data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToRGBA640x480Formula)->Unit(benchmark::kMicrosecond);

}  // namespace
