// vyra-testnode: runs the network thread of every stored camera against a
// generated picture and tone, for tests that drive the system from outside.
// A local camera with a stored video device (such as a "lavfi:" graph) is
// captured from that device instead (see CameraFeed).
// Once every camera's main socket is bound it prints one JSON line,
//   {"cameras":[{"index":0,"port":13042}, ...]}
// and runs until SIGTERM or SIGINT, then stops everything and exits 0.
// Exit 1: the settings could not be used or a camera bound no port;
// exit 2: the command line was not understood.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/CameraSettings.h"
#include "core/SettingsStore.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "net/ConnectionOperationQueue.h"
#include "platform/MainQueue.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "testnode/CameraFeed.h"
#include "testnode/PortRecordingParts.h"
#include "testnode/SignalWatcher.h"
#include "testnode/TestNodeOptions.h"

namespace vyra::test {
namespace {

const char* LoadFailure(UserDefaults::LoadResult result) {
    switch (result) {
        case UserDefaults::LoadResult::Loaded:
            return nullptr;
        case UserDefaults::LoadResult::Missing:
            return "no such file";
        case UserDefaults::LoadResult::CorruptSetAside:
            return "not a JSON object (set aside)";
        case UserDefaults::LoadResult::Unreadable:
            return "unreadable";
    }
    return "unreadable";
}

// The stored cameras the node serves (at most the system's 16); 0 when none.
int CountCameras() {
    const std::optional<nlohmann::json> cameras = CameraSettings::LoadCameraArray();
    if (!cameras)
        return 0;
    const size_t stored = cameras->size();
    if (stored > static_cast<size_t>(CameraSettings::kMaxCameras))
        std::fprintf(stderr, "vyra-testnode: %zu cameras stored, serving the first %d\n", stored,
                     CameraSettings::kMaxCameras);
    return static_cast<int>(std::min(stored, static_cast<size_t>(CameraSettings::kMaxCameras)));
}

// From the loaded settings to a clean stop; the exit code.
int Serve(const TestNodeOptions& options, int cameraCount) {
    MainQueue& mainQueue = MainQueue::Shared();
    RunLoop loop(mainQueue);
    int exitCode = 0;
    bool announced = false;

    // Posted by the network threads as their ports come in; runs on the main
    // thread, which alone touches announced and exitCode.
    std::function<void()> announceWhenReady;
    auto parts = std::make_shared<PortRecordingParts>(
        [&](int, uint16_t) { mainQueue.Post([&announceWhenReady] { announceWhenReady(); }); });
    announceWhenReady = [&] {
        if (announced)
            return;
        nlohmann::json cameras = nlohmann::json::array();
        for (int index = 0; index < cameraCount; ++index) {
            const std::optional<uint16_t> port = parts->Port(index);
            if (!port)
                return;
            if (*port == 0) {
                std::fprintf(stderr, "vyra-testnode: camera %d bound no port\n", index);
                announced = true;
                exitCode = 1;
                loop.Stop();
                return;
            }
            cameras.push_back({{"index", index}, {"port", *port}});
        }
        const std::string line = nlohmann::json{{"cameras", cameras}}.dump() + "\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        announced = true;
    };

    SignalWatcher signals([&loop](int) { loop.Stop(); });
    if (!signals.IsValid()) {
        std::perror("vyra-testnode: signalfd");
        return 1;
    }

    CameraStatusTable::ResetAll();
    FrameHub::ClearAll();
    std::vector<std::unique_ptr<ConnectionOperationQueue>> queues;
    std::vector<std::unique_ptr<CameraFeed>> feeders;
    for (int index = 0; index < cameraCount; ++index) {
        queues.push_back(std::make_unique<ConnectionOperationQueue>(index, parts));
        feeders.push_back(std::make_unique<CameraFeed>(index, options.width, options.height));
        feeders.back()->Start();
    }

    loop.Run();

    // Capture first, so no frame reaches a camera whose thread is going;
    // then every network thread is asked to end before any is waited for.
    for (auto& feeder : feeders) feeder->Stop();
    for (auto& queue : queues) queue->CancelAllOperations();
    for (auto& queue : queues) queue->WaitUntilFinished();
    queues.clear();
    // Notifications posted while the threads wound down.
    mainQueue.RunPending();
    if (!FlushSettings()) {
        std::fprintf(stderr, "vyra-testnode: the settings could not be written\n");
        exitCode = 1;
    }
    return exitCode;
}

int Run(const TestNodeOptions& options) {
    MainQueue::Shared().BindToCurrentThread();
    // A given file is served through a store of its own; otherwise the
    // standard store finds the file under $XDG_CONFIG_HOME.
    std::unique_ptr<UserDefaults> ownStore;
    if (options.defaultsFile) {
        ownStore = std::make_unique<UserDefaults>(*options.defaultsFile);
        SetSettingsStoreForTesting(ownStore.get());
    }
    UserDefaults& store = SettingsStore();
    int exitCode = 1;
    if (const char* failure = LoadFailure(store.Load())) {
        std::fprintf(stderr, "vyra-testnode: %s: %s\n", store.File().c_str(), failure);
    } else if (const int cameras = CountCameras(); cameras == 0) {
        std::fprintf(stderr, "vyra-testnode: %s: no cameras stored\n", store.File().c_str());
    } else {
        exitCode = Serve(options, cameras);
    }
    FlushSettings();
    SetSettingsStoreForTesting(nullptr);
    return exitCode;
}

}  // namespace
}  // namespace vyra::test

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask and
    // the signals reach only the watcher.
    if (!vyra::test::SignalWatcher::BlockTerminationSignals()) {
        std::perror("vyra-testnode: pthread_sigmask");
        return 1;
    }
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    const std::optional<vyra::test::TestNodeOptions> options =
        vyra::test::TestNodeOptions::Parse(arguments, error);
    if (!options) {
        std::fprintf(stderr, "vyra-testnode: %s\n%s\n", error.c_str(),
                     vyra::test::TestNodeOptions::kUsage);
        return 2;
    }
    return vyra::test::Run(*options);
}
