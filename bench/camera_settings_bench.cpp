// Camera settings over a document of 16 fully populated cameras: a load (what
// every audio buffer, frame and viewer tick pays), a save (memory, cache and
// notification queueing; the disk write runs on the writer thread) and one
// write of the whole document to a file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "BenchSettingsStore.h"
#include "core/CameraSettings.h"
#include "core/HostName.h"
#include "core/SettingsStore.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCameras = 16;

vyra::CameraSettings PopulatedCamera(int index) {
    vyra::CameraSettings s;
    s.login = "owner" + std::to_string(index) + "@example.org";
    s.password = "a long camera password " + std::to_string(index);
    s.description = "Camera number " + std::to_string(index);
    s.type = index % 2;
    s.lastAudioID = "alsa:hw:" + std::to_string(index);
    s.lastVideoID = "usb-Vendor_Camera_" + std::to_string(index) + "-video-index0";
    s.lastVideoIsWidescreen = true;
    s.mjpegLogin = "admin";
    s.mjpegPass = "network camera password";
    s.mjpegType = 2;
    s.mjpegURL = "rtsp://192.0.2." + std::to_string(index) + "/stream1";
    s.motionDetectionSensitivity = 40;
    s.notifyOnMotion = true;
    s.recordOnMotion = true;
    s.motionEventsFolder = "/home/user/Videos/VyraSource Motion Events";
    s.motionEventsFolderLimit = 2000;
    s.detectSound = true;
    s.notifyOnSound = true;
    s.motionDetectionZoneGrids = {{8, {0, 1, 2, 8, 9, 10}}, {16, {0, 17, 34, 51, 68, 85, 102}}};
    s.motionDetectionZoneGridSize = 16;
    s.scheduleItems = {{-2, 8, 0, true, true, false, false},
                       {-2, 18, 30, false, false, false, false},
                       {-1, 9, 0, true, true, true, true},
                       {3, 12, 15, false, true, false, true}};
    s.width = 1920;
    s.height = 1080;
    s.encryption = 1;
    s.sendAppleWatchAlerts = true;
    s.cloudUploadEnabled = true;
    s.cloudEmail = "owner@example.org";
    s.cloudPassword = "cloud account password";
    return s;
}

// A store of kCameras populated cameras; set up once, removed at exit.
vyra::bench::BenchSettingsStore& TheSetup() {
    static vyra::bench::BenchSettingsStore* const setup = [] {
        auto* installed = &vyra::bench::InstallBenchSettingsStore();
        for (int index = 0; index < kCameras; ++index) PopulatedCamera(index).Save(index, "bench");
        vyra::FlushSettings();
        vyra::MainQueue::Shared().RunPending();
        return installed;
    }();
    return *setup;
}

void BM_LoadCamera(benchmark::State& state) {
    TheSetup();
    int index = 0;
    for (auto _ : state) {
        vyra::CameraSettings settings(index);
        benchmark::DoNotOptimize(settings);
        index = (index + 1) % kCameras;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LoadCamera)->Iterations(10000);
BENCHMARK(BM_LoadCamera);

void BM_SaveCamera(benchmark::State& state) {
    TheSetup();
    vyra::CameraSettings settings(3);
    int saves = 0;
    for (auto _ : state) {
        settings.width = 1920 + (saves & 1);  // a real change every time
        settings.Save(3, "bench");
        if (++saves % 256 == 0)
            vyra::MainQueue::Shared().RunPending();  // keeps the queue short
    }
    vyra::MainQueue::Shared().RunPending();
    vyra::FlushSettings();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SaveCamera);

// One disk write of the 16-camera document (a separate store, so the
// settings writer thread does not interfere).
void BM_SynchronizeDocument(benchmark::State& state) {
    vyra::bench::BenchSettingsStore& setup = TheSetup();
    vyra::UserDefaults document(setup.folder / "synchronize.json");
    document.Set(vyra::CameraSettings::kCamerasKey, *setup.store->Array("Cameras"));
    int64_t counter = 0;
    for (auto _ : state) {
        document.SetInteger("BenchCounter", ++counter);  // makes each write a real one
        if (!document.Synchronize())
            state.SkipWithError("Synchronize failed");
    }
    std::error_code error;
    state.counters["bytes"] = static_cast<double>(fs::file_size(document.File(), error));
}
BENCHMARK(BM_SynchronizeDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
