// vyra-testnode: the application without its window, for tests that drive
// the system from outside. It builds the same Application and starts the
// same session orchestrator as the application; its only additions are a
// capture kind of its own (a generated picture and tone for a local camera
// with no stored video device) and the ports it announces. A local camera
// with a stored video device (such as a "lavfi:" graph) is captured from
// that device, an HTTP camera is read on its network thread, an RTSP camera
// by its session, all watched by the orchestrator's watchdog.
// Once every started camera's main socket is bound it prints one JSON line,
//   {"cameras":[{"index":0,"port":13042}, ...]}
// and runs until SIGTERM or SIGINT, then stops everything and exits 0.
// System-log lines go to standard error or to the --log file, so tests can
// read them.
// Exit 1: the settings could not be used or a camera bound no port;
// exit 2: the command line was not understood.
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/Application.h"
#include "app/VyraSourceManager.h"
#include "core/CameraSettings.h"
#include "core/SettingsStore.h"
#include "net/ConnectionOperationQueue.h"
#include "platform/MainQueue.h"
#include "platform/RunLoop.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "testnode/PortRecordingParts.h"
#include "testnode/SignalWatcher.h"
#include "testnode/TestFeeder.h"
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

// The indices of the cameras that got a network thread.
std::vector<int> StartedCameras(const VyraSourceManager& sources) {
    std::vector<int> started;
    for (size_t position = 0; position < sources.ConnectionQueueCount(); ++position) {
        if (sources.ConnectionQueue(position) != nullptr)
            started.push_back(static_cast<int>(position));
    }
    return started;
}

// From the loaded settings to a clean stop; the exit code.
int Serve(const TestNodeOptions& options, UserDefaults& store) {
    MainQueue& mainQueue = MainQueue::Shared();
    RunLoop loop(mainQueue);
    int exitCode = 0;
    bool announced = false;
    std::vector<int> cameras;

    // Posted by the network threads as their ports come in; runs on the main
    // thread, which alone touches announced, cameras and exitCode.
    std::function<void()> announceWhenReady;
    auto parts = std::make_shared<PortRecordingParts>(
        [&](int, uint16_t) { mainQueue.Post([&announceWhenReady] { announceWhenReady(); }); });
    announceWhenReady = [&] {
        if (announced)
            return;
        nlohmann::json ports = nlohmann::json::array();
        for (const int index : cameras) {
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
            ports.push_back({{"index", index}, {"port", *port}});
        }
        const std::string line = nlohmann::json{{"cameras", ports}}.dump() + "\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        announced = true;
    };

    SignalWatcher signals([&loop](int) { loop.Stop(); });
    if (!signals.IsValid()) {
        std::perror("vyra-testnode: signalfd");
        return 1;
    }

    Application::Dependencies dependencies;
    dependencies.mainQueue = &mainQueue;
    dependencies.settingsStore = &store;
    dependencies.networkParts = parts;
    dependencies.httpOptions.caFile = options.caFile;
    Application application(std::move(dependencies));
    application.CaptureKinds().RegisterInFront(TestFeeder::Kind(options.width, options.height));

    VyraSourceManager& sources = application.Sources();
    sources.Start();
    cameras = StartedCameras(sources);
    // No camera to wait for: announce the empty list at once.
    announceWhenReady();
    loop.Run();

    sources.Stop();
    sources.WaitForStoppedNetworkThreads();
    // Notifications posted while the threads wound down.
    mainQueue.RunPending();
    if (!FlushSettings()) {
        std::fprintf(stderr, "vyra-testnode: the settings could not be written\n");
        exitCode = 1;
    }
    return exitCode;
}

// From the command line to a clean stop, with the log sink in place.
int RunWithSettings(const TestNodeOptions& options) {
    // A given file is served through a store of its own; otherwise the
    // standard store finds the file under $XDG_CONFIG_HOME.
    std::unique_ptr<UserDefaults> ownStore;
    if (options.defaultsFile)
        ownStore = std::make_unique<UserDefaults>(*options.defaultsFile);
    UserDefaults& store = ownStore ? *ownStore : UserDefaults::Standard();
    if (const char* failure = LoadFailure(store.Load())) {
        std::fprintf(stderr, "vyra-testnode: %s: %s\n", store.File().c_str(), failure);
        return 1;
    }
    if (ownStore)
        SetSettingsStore(ownStore.get());
    int exitCode = 1;
    const std::optional<nlohmann::json> stored = CameraSettings::LoadCameraArray();
    if (!stored || stored->empty())
        std::fprintf(stderr, "vyra-testnode: %s: no cameras stored\n", store.File().c_str());
    else
        exitCode = Serve(options, store);
    FlushSettings();
    SetSettingsStore(nullptr);
    return exitCode;
}

int Run(const TestNodeOptions& options) {
    MainQueue::Shared().BindToCurrentThread();
    std::FILE* log = options.logFile.empty() ? stderr : std::fopen(options.logFile.c_str(), "a");
    if (log == nullptr) {
        std::perror(("vyra-testnode: " + options.logFile).c_str());
        return 1;
    }
    // Line-buffered, so a test reads every line written before it looks.
    std::setvbuf(log, nullptr, _IOLBF, 0);
    SystemLog::SetSinkForTesting([log](int, std::string_view line) {
        std::fprintf(log, "log: %.*s\n", static_cast<int>(line.size()), line.data());
    });
    const int exitCode = RunWithSettings(options);
    SystemLog::SetSinkForTesting({});
    if (log != stderr)
        std::fclose(log);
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
