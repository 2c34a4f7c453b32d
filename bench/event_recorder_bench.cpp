// What recording costs the camera's network thread: one recorder turn with
// one 640x480 frame (VP8 encode and block write), one turn with 200 ms of
// 16 kHz audio (Vorbis encode and block writes), and finishing a 30 s event
// (the WebM build, the thumbnail decode and the block files' removal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/CameraSettings.h"
#include "events/EventRecorder.h"
#include "media/CameraStatusTable.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

constexpr int kCamera = 0;
constexpr int kRate = 16000;

PixelBuffer Frame(int width, int height, int n) {
    PixelBuffer frame(width, height);
    for (int i = 0; i < frame.LumaSize(); ++i)
        frame.YPlane()[i] = static_cast<uint8_t>((i % width + i / width + 5 * n) & 0xff);
    for (int i = 0; i < 2 * frame.ChromaSize(); ++i) frame.VPlane()[i] = 128;
    return frame;
}

AudioSample Tone(int n) {
    std::vector<float> samples(kRate / 5);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(
            0.3 * std::sin(2 * M_PI * 440 * static_cast<double>(n * samples.size() + i) / kRate));
    return AudioSample(samples.data(), static_cast<uint32_t>(samples.size() * sizeof(float)),
                       AudioSample::kKindPcm, kRate, 1, 32, 1, 9, sizeof(float), sizeof(float));
}

// A camera recording by a viewer's toggle, its events in a temporary folder.
struct Recording {
    ManualClock clock;
    test::CameraTestEnvironment environment{clock};
    std::unique_ptr<EventRecorder> recorder;

    Recording() {
        CameraSettings settings;
        settings.lastVideoID = "bench-camera";
        settings.highRes = true;
        settings.motionEventsFolder = (environment.Folder() / "events").string();
        settings.Save(kCamera, "bench");
        recorder = std::make_unique<EventRecorder>(kCamera, clock);
        CameraStatusTable::ToggleRecording(kCamera);
    }
};

void BM_RecorderVideoTurn(benchmark::State& state) {
    Recording recording;
    const PixelBuffer frame = Frame(640, 480, 0);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recording.clock.Advance(200ms);
        CameraStatusTable::QueueVideoForRecorder(kCamera, Frame(640, 480, ++n), false);
        state.ResumeTiming();
        recording.recorder->Tick();
        // A new event every 250 frames keeps the files small.
        if (n % 250 == 0) {
            state.PauseTiming();
            CameraStatusTable::ToggleRecording(kCamera);
            recording.recorder->Tick();
            CameraStatusTable::ToggleRecording(kCamera);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_RecorderVideoTurn)->Unit(benchmark::kMillisecond);

void BM_RecorderAudioTurn(benchmark::State& state) {
    Recording recording;
    CameraStatusTable::QueueVideoForRecorder(kCamera, Frame(640, 480, 0), false);
    recording.recorder->Tick();  // the event opens with its video block
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recording.clock.Advance(1ms);
        CameraStatusTable::QueueAudioForRecorder(kCamera, Tone(++n));
        state.ResumeTiming();
        recording.recorder->Tick();
    }
}
BENCHMARK(BM_RecorderAudioTurn)->Unit(benchmark::kMicrosecond);

void BM_RecorderFinishes30sEvent(benchmark::State& state) {
    Recording recording;
    for (auto _ : state) {
        state.PauseTiming();
        if (!CameraStatusTable::IsRecording(kCamera))
            CameraStatusTable::ToggleRecording(kCamera);
        for (int n = 0; n < 150; ++n) {
            recording.clock.Advance(200ms);
            CameraStatusTable::QueueVideoForRecorder(kCamera, Frame(640, 480, n), false);
            CameraStatusTable::QueueAudioForRecorder(kCamera, Tone(n));
            recording.recorder->Tick();
        }
        CameraStatusTable::ToggleRecording(kCamera);
        state.ResumeTiming();
        recording.recorder->Tick();
    }
}
BENCHMARK(BM_RecorderFinishes30sEvent)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vyra
