// Local capture's cost per frame: a device buffer turned into the YV12
// PixelBuffer the frame hub takes, for the formats the capture asks for
// (NV12, YUYV, MJPG as webcams send it: 4:2:2, and 4:2:0), at 640x480 and
// 1280x720. The swscale path (RGB24) is there for comparison.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "capture/CaptureFrameConverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// Camera-like content: smooth gradients with some texture.
uint8_t Texture(int x, int y) {
    // The sum stays between 16 and 230, since the gradient term is at most 199 and the XOR term at
    // most 15, so the cast to a byte never wraps. At x = 100, y = 50 it is 16 + 350 % 200 + (86 &
    // 15) = 16 + 150 + 6 = 172.
    return static_cast<uint8_t>(16 + (y * 3 + x * 2) % 200 + ((x ^ y) & 15));
}

Bytes Nv12(int width, int height) {
    // A full-size luma plane is followed by interleaved chroma at half the width and half the
    // height: 640x480 needs 307200 + 153600 = 460800 bytes. Both dimensions must be even for that
    // split to be exact.
    Bytes frame(static_cast<size_t>(width) * height * 3 / 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame[static_cast<size_t>(y) * width + x] = Texture(x, y);
    // The chroma bytes run from the end of the luma plane to the end of the frame and stay within
    // 96 to 159, around the neutral 128.
    for (size_t i = static_cast<size_t>(width) * height; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(96 + i % 64);
    return frame;
}

Bytes Yuyv(int width, int height) {
    Bytes frame(static_cast<size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each pixel has two bytes, luma first. The second is U for an even x and V for an odd
            // x, so two neighbours share one chroma pair; x / 2 gives both the same value, for
            // example 96 + (3 + 10) % 64 = 109 for x = 6 and 7 in row 10.
            uint8_t* pair = &frame[(static_cast<size_t>(y) * width + x) * 2];
            pair[0] = Texture(x, y);
            pair[1] = static_cast<uint8_t>(96 + (x / 2 + y) % 64);
        }
    }
    return frame;
}

Bytes Rgb(int width, int height) {
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = Texture(x, y);
            // Dividing by the width keeps the ramp below 255 at any size: column 639 of 640 gives
            // 254.
            p[1] = static_cast<uint8_t>(x * 255 / width);
            p[2] = static_cast<uint8_t>(y * 255 / height);
        }
    }
    return rgb;
}

Bytes Jpeg(int width, int height, int subsampling) {
    const Bytes rgb = Rgb(width, height);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    Bytes bytes;
    // With a null buffer, a zero size and no flags, TurboJPEG allocates the output itself, so it
    // has to be released with tjFree after the copy. The pitch of 0 means tightly packed rows, as
    // Rgb makes them. If compression fails, the returned vector stays empty.
    if (tjCompress2(compressor, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, subsampling,
                    80, 0) == 0)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

// Looks only at the image of the last iteration, after timing has ended, so a refused conversion
// is reported as an error instead of as a very fast result.
void Report(benchmark::State& state, const vyra::PixelBuffer& image) {
    if (image.DataSize() == 0)
        state.SkipWithError("conversion refused");
    state.SetItemsProcessed(state.iterations());
}

void BM_Nv12ToPlanar(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Bytes frame = Nv12(width, height);
    vyra::PixelBuffer image;
    for (auto _ : state) {
        // The last argument is the row stride in bytes, equal to the width because Nv12 adds no
        // padding. Assigning to the outer image also replaces the previous result, so that cost is
        // part of the measured time.
        image =
            vyra::CaptureFrameConverter::FromNv12(frame.data(), frame.size(), width, height, width);
        benchmark::DoNotOptimize(image.YPlane());
    }
    Report(state, image);
}
BENCHMARK(BM_Nv12ToPlanar)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void BM_YuyvToPlanar(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Bytes frame = Yuyv(width, height);
    vyra::PixelBuffer image;
    for (auto _ : state) {
        // Packed 4:2:2 has two bytes per pixel, so the stride is twice the width: 1280 bytes for a
        // 640-pixel row.
        image = vyra::CaptureFrameConverter::FromYuyv(frame.data(), frame.size(), width, height,
                                                      width * 2);
        benchmark::DoNotOptimize(image.YPlane());
    }
    Report(state, image);
}
BENCHMARK(BM_YuyvToPlanar)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

// Args: width, height, TurboJPEG subsampling.
void BM_MjpgToPlanar(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Bytes jpeg = Jpeg(width, height, static_cast<int>(state.range(2)));
    vyra::CaptureFrameConverter converter;
    vyra::PixelBuffer image;
    for (auto _ : state) {
        image = converter.FromMjpg(jpeg.data(), jpeg.size(), width, height);
        benchmark::DoNotOptimize(image.YPlane());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
    Report(state, image);
}
// 4:2:2 carries twice as many chroma rows as YV12, while 4:2:0 already matches its chroma
// resolution, so the two groups show what that difference costs.
BENCHMARK(BM_MjpgToPlanar)
    ->ArgNames({"w", "h", "subsamp"})
    ->Args({640, 480, TJSAMP_422})
    ->Args({1280, 720, TJSAMP_422})
    ->Args({640, 480, TJSAMP_420})
    ->Args({1280, 720, TJSAMP_420})
    ->Unit(benchmark::kMicrosecond);

// The decoder alone into its own planes, as a floor for the MJPG path.
void BM_TurboJpegToYuvPlanesOnly(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int subsampling = static_cast<int>(state.range(2));
    const Bytes jpeg = Jpeg(width, height, subsampling);
    // The row padding of 1 must be the same here and in the decode call, or the planes would not
    // fit the buffer's layout. A 640x480 picture in 4:2:2 takes 640 * 480 * 2 = 614400 bytes.
    Bytes planes(tjBufSizeYUV2(width, 1, height, subsampling));
    tjhandle decoder = tjInitDecompress();
    for (auto _ : state) {
        // The planes keep the JPEG's own subsampling, so no chroma is reduced to 4:2:0 here, and
        // the output buffer is reused for each frame.
        tjDecompressToYUV2(decoder, jpeg.data(), jpeg.size(), planes.data(), width, 1, height, 0);
        benchmark::DoNotOptimize(planes.data());
    }
    tjDestroy(decoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TurboJpegToYuvPlanesOnly)
    ->ArgNames({"w", "h", "subsamp"})
    ->Args({640, 480, TJSAMP_422})
    ->Args({1280, 720, TJSAMP_422})
    ->Unit(benchmark::kMicrosecond);

void BM_Rgb24ToPlanarSwscale(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Bytes rgb = Rgb(width, height);
    vyra::CaptureFrameConverter converter;
    vyra::PixelBuffer image;
    for (auto _ : state) {
        image = converter.FromPixelFormat(AV_PIX_FMT_RGB24, rgb.data(), rgb.size(), width, height);
        benchmark::DoNotOptimize(image.YPlane());
    }
    Report(state, image);
}
BENCHMARK(BM_Rgb24ToPlanarSwscale)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
