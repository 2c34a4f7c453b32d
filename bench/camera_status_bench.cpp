// The audio intake of the live-state table, per PushAudioSample call: a 1024
// frame mono float sample (what a local microphone delivers per buffer) for a
// camera without sound detection, one with detection and sound alerts, and
// one that is also recording (a second copy for the recorder queue). The
// queues are drained every 64 pushes, as a camera's network thread would.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "BenchSettingsStore.h"
#include "core/CameraSettings.h"
#include "core/HostName.h"
#include "core/SettingsStore.h"
#include "media/AudioSample.h"
#include "media/CameraStatusTable.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;
namespace Table = vyra::CameraStatusTable;

constexpr int kPlainCamera = 0;
constexpr int kDetectingCamera = 1;
constexpr int kRecordingCamera = 2;
constexpr int kFrames = 1024;
constexpr int kDrainEvery = 64;

// Three cameras: plain, detecting with alerts, detecting and recording.
void TheSetup() {
    static const bool ready = [] {
        vyra::bench::InstallBenchSettingsStore();
        for (int index = 0; index <= kRecordingCamera; ++index) {
            vyra::CameraSettings settings;
            settings.detectSound = index != kPlainCamera;
            settings.notifyOnSound = index != kPlainCamera;
            settings.recordOnSound = index == kRecordingCamera;
            settings.Save(index, "bench");
        }
        vyra::FlushSettings();
        vyra::MainQueue::Shared().RunPending();
        Table::SetSelectedCamera(kDetectingCamera);
        Table::ResetAll();
        return true;
    }();
    (void)ready;
}

vyra::AudioSample LoudSample() {
    std::vector<float> frames(kFrames);
    for (int i = 0; i < kFrames; ++i)
        frames[static_cast<size_t>(i)] = (i % 64) / 64.0f - 0.2f;  // peak 0.78
    return vyra::AudioSample(frames.data(), static_cast<uint32_t>(frames.size() * sizeof(float)),
                             vyra::AudioSample::kKindPcm, 44100, 1, 32, 1, 9, 4, 4);
}

void BM_PushAudioSample(benchmark::State& state) {
    TheSetup();
    const int camera = static_cast<int>(state.range(0));
    if (camera == kRecordingCamera)
        Table::SetRecording(camera, true);
    vyra::AudioSample sample = LoudSample();
    int pushes = 0;
    for (auto _ : state) {
        Table::PushAudioSample(camera, sample);
        if (++pushes % kDrainEvery == 0) {
            benchmark::DoNotOptimize(Table::TakeLiveAudio(camera));
            benchmark::DoNotOptimize(Table::TakeRecorderSamples(camera));
            Table::TakeSoundNotification(camera);
            vyra::MainQueue::Shared().RunPending();
        }
    }
    Table::TakeLiveAudio(camera);
    Table::TakeRecorderSamples(camera);
    Table::SetRecording(camera, false);
    vyra::MainQueue::Shared().RunPending();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrames * 4);
}
BENCHMARK(BM_PushAudioSample)
    ->ArgName("camera")
    ->Arg(kPlainCamera)
    ->Arg(kDetectingCamera)
    ->Arg(kRecordingCamera);

}  // namespace
