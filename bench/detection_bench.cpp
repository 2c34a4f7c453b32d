// Motion detection as the frame hub runs it: the Y plane of a frame with
// stride 1, alternating between two frames that differ in a moving square,
// so every run computes the block means and searches for a changed block
// through enabled zones. Also the sound level of one 20 ms float sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/CameraSettings.h"
#include "media/AudioSample.h"
#include "media/MotionDetector.h"
#include "media/SoundDetector.h"
#include "platform/ManualClock.h"

namespace {

// A YV12 frame of a diagonal gradient with a bright square at (offset, offset).
std::vector<uint8_t> MakeFrame(int width, int height, int offset) {
    std::vector<uint8_t> frame(size_t(width) * height * 3 / 2, 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool square = x >= offset && x < offset + 96 && y >= offset && y < offset + 96;
            frame[size_t(y) * width + x] = square ? 235 : uint8_t((x + y) / 8);
        }
    return frame;
}

void MotionDetection(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<uint8_t> frames[2] = {MakeFrame(width, height, 64),
                                            MakeFrame(width, height, 200)};
    vyra::CameraSettings settings;
    settings.notifyOnMotion = true;
    // Zones on, with the top-left quarter switched off: the search has to
    // look past disabled cells.
    settings.motionDetectionZoneGridSize = 4;
    settings.motionDetectionZoneGrids = {{4, {0, 1, 4, 5}}};
    vyra::ManualClock clock;
    vyra::MotionDetector detector(clock);
    const uint32_t luma = uint32_t(width) * uint32_t(height);
    size_t run = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = frames[run++ & 1];
        benchmark::DoNotOptimize(detector.Detect(settings, frame.data(), luma, width, height, 1));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * luma);
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * luma / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(MotionDetection)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void SoundLevel(benchmark::State& state) {
    std::vector<float> values(320);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i % 50) / 100.0f;
    const vyra::AudioSample sample(values.data(), uint32_t(values.size() * 4),
                                   vyra::AudioSample::kKindPcm, 16000, 1, 32, 1, 9, 4, 4);
    for (auto _ : state) benchmark::DoNotOptimize(vyra::DetectSoundLevel(50, sample));
}
BENCHMARK(SoundLevel);

}  // namespace
