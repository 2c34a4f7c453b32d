// The frame hub's hot paths: a raw frame handed in with motion detection due
// and not due, frames taken out for viewers at both sizes, and MJPEG frames
// decoded. The camera is not the selected one, so no preview notification
// piles up on the main queue; the recorder is off.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "BenchSettingsStore.h"
#include "core/CameraSettings.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "media/JpegCodec.h"
#include "media/PixelBuffer.h"

namespace {

constexpr int kCamera = 0;

// A camera-like frame: smooth luma with some texture, slowly varying chroma;
// phase shifts the texture so two phases differ in every block.
vyra::PixelBuffer TestFrame(int width, int height, int phase = 0) {
    vyra::PixelBuffer frame(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            frame.YPlane()[r * width + c] =
                static_cast<uint8_t>(16 + (r * 3 + c * 2 + phase * 60) % 200 + ((r ^ c) & 15));
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            frame.VPlane()[r * (width / 2) + c] = static_cast<uint8_t>(96 + (c * 64) / width);
            frame.UPlane()[r * (width / 2) + c] = static_cast<uint8_t>(96 + (r * 64) / height);
        }
    }
    return frame;
}

// What an MJPEG camera sends: 4:2:2 at quality 80.
vyra::ByteBuffer CameraJpeg(int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            for (int k = 0; k < 3; ++k)
                rgb[(size_t(r) * width + c) * 3 + k] =
                    static_cast<uint8_t>((r * (k + 1) + c * (3 - k) + ((r ^ c) & 31)) % 256);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(compressor, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size,
                TJSAMP_422, 80, 0);
    tjDestroy(compressor);
    vyra::ByteBuffer file(jpeg, static_cast<unsigned>(size));
    tjFree(jpeg);
    return file;
}

void Configure(const std::function<void(vyra::CameraSettings&)>& edit) {
    vyra::bench::InstallBenchSettingsStore();
    vyra::CameraSettings settings;
    settings.login = "bench";
    settings.password = "secret";
    edit(settings);
    settings.Save(kCamera, "bench");
    vyra::CameraStatusTable::SetSelectedCamera(15);
    vyra::CameraStatusTable::ResetAll();
    vyra::FrameHub::ClearAll();
}

// Baseline: the copy each OnVideoFrame iteration makes to have a frame to hand in.
void BM_FrameCopy(benchmark::State& state) {
    const vyra::PixelBuffer frame = TestFrame(state.range(0), state.range(1));
    for (auto _ : state) {
        vyra::PixelBuffer copy(frame);
        benchmark::DoNotOptimize(copy.YPlane());
    }
}
BENCHMARK(BM_FrameCopy)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

// range(2) 1: detection due on every frame (wait 0), the frames alternating so
// every run finds motion; 0: detection on but not due.
void BM_OnVideoFrame(benchmark::State& state) {
    const bool due = state.range(2) != 0;
    Configure([&](vyra::CameraSettings& s) {
        s.detectMotion = true;
        s.motionDetectionWait = due ? 0 : 1000000000;
    });
    const vyra::PixelBuffer frames[2] = {TestFrame(state.range(0), state.range(1), 0),
                                         TestFrame(state.range(0), state.range(1), 1)};
    size_t n = 0;
    for (auto _ : state) vyra::FrameHub::OnVideoFrame(kCamera, frames[n++ % 2]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnVideoFrame)
    ->ArgNames({"w", "h", "due"})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMicrosecond);

// A 1280 x 720 raw frame for a viewer with "HighRes" on: 1136 x 640 at shift 0,
// 568 x 320 at shift 1.
void BM_FrameForViewer(benchmark::State& state) {
    Configure([](vyra::CameraSettings& s) {
        s.detectMotion = false;
        s.highRes = true;
    });
    vyra::FrameHub::OnVideoFrame(kCamera, TestFrame(1280, 720));
    const int shift = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int32_t lastSeen = -1;
        vyra::PixelBuffer frame = vyra::FrameHub::FrameForViewer(kCamera, lastSeen, shift);
        benchmark::DoNotOptimize(frame.YPlane());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameForViewer)->ArgName("shift")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same for an MJPEG camera whose latest JPEG another viewer already had
// decoded and scaled to 426 x 320: the shared picture copied out.
void BM_FrameForViewerFromJpeg(benchmark::State& state) {
    Configure([](vyra::CameraSettings& s) {
        s.detectMotion = false;
        s.highRes = false;
    });
    vyra::FrameHub::OnJpegFrame(kCamera, CameraJpeg(640, 480));
    for (auto _ : state) {
        int32_t lastSeen = -1;
        vyra::PixelBuffer frame = vyra::FrameHub::FrameForViewer(kCamera, lastSeen, 0);
        benchmark::DoNotOptimize(frame.YPlane());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameForViewerFromJpeg)->Unit(benchmark::kMicrosecond);

// One new 640x480 JPEG from an MJPEG camera taken by eight viewers, four at
// full and four at reduced size: the frame handed in and every viewer's
// picture, with the JPEG decodes per frame counted.
void BM_JpegFrameToEightViewers(benchmark::State& state) {
    Configure([](vyra::CameraSettings& s) {
        s.detectMotion = false;
        s.highRes = true;
    });
    const vyra::ByteBuffer jpeg = CameraJpeg(640, 480);
    std::vector<int32_t> lastSeen(8, 0);
    const uint64_t decodesBefore = vyra::JpegDecoderRunCount();
    for (auto _ : state) {
        vyra::FrameHub::OnJpegFrame(kCamera, jpeg);
        for (size_t viewer = 0; viewer < lastSeen.size(); ++viewer) {
            vyra::PixelBuffer frame = vyra::FrameHub::FrameForViewer(kCamera, lastSeen[viewer],
                                                                     static_cast<int>(viewer % 2));
            benchmark::DoNotOptimize(frame.YPlane());
        }
    }
    state.counters["decodes_per_frame"] =
        static_cast<double>(vyra::JpegDecoderRunCount() - decodesBefore) /
        static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JpegFrameToEightViewers)->Unit(benchmark::kMicrosecond);

void BM_DecodeJpegToYuv640x480(benchmark::State& state) {
    const vyra::ByteBuffer jpeg = CameraJpeg(640, 480);
    for (auto _ : state) {
        vyra::PixelBuffer frame = vyra::DecodeJpegToYuv(jpeg);
        benchmark::DoNotOptimize(frame.YPlane());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.Length());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeJpegToYuv640x480)->Unit(benchmark::kMicrosecond);

// An MJPEG frame handed in: range(0) 1 with detection due (decoded and
// detected), 0 not due (stored only).
void BM_OnJpegFrame640x480(benchmark::State& state) {
    const bool due = state.range(0) != 0;
    Configure([&](vyra::CameraSettings& s) {
        s.detectMotion = true;
        s.motionDetectionWait = due ? 0 : 1000000000;
    });
    const vyra::ByteBuffer jpeg = CameraJpeg(640, 480);
    for (auto _ : state) vyra::FrameHub::OnJpegFrame(kCamera, jpeg);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnJpegFrame640x480)->ArgName("due")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
