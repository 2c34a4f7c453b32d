// What a user waits for: the application from nothing to its shown
// preferences window (every service, the model, the window and the launch
// steps, offscreen), and one start and stop of 16 cameras through the
// orchestrator, from Start until every camera's network thread has built
// its connection manager, then until every thread has ended. The cameras
// are HTTP cameras whose address refuses at once and whose servers are
// loopback addresses nobody answers, so the figure is the system's own
// start and stop, not a peer's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "BenchSettingsStore.h"
#include "app/Application.h"
#include "app/SystemPreferencesModel.h"
#include "app/VyraSourceManager.h"
#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "ui/TestPrompter.h"
#include "ui/AppDelegate.h"
#include "ui/PreferencesPanel.h"
#include "ui/QtMainQueueBinding.h"
#include "ui/VyraSourceView2.h"

namespace {

using namespace vyra;

constexpr int kCameras = 16;

// Made once, offscreen, before any window.
QApplication& QtApplication() {
    static int argc = 1;
    static char name[] = "application_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* const app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The offscreen platform's complaints about a tray it lacks.
        setenv("QT_LOGGING_RULES", "qt.core.qobject.connect=false;qt.qpa.*=false", 1);
        setenv("VYRA_SERVER_HOST_1", "127.0.0.3", 1);
        setenv("VYRA_SERVER_HOST_2", "127.0.0.4", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Cameras 0..count-1 as HTTP cameras at an address that refuses.
void StoreCameras(int count) {
    bench::BenchSettingsStore& installed = bench::InstallBenchSettingsStore();
    SetSettingsStoreForTesting(installed.store);
    setenv("XDG_STATE_HOME", (installed.folder / "state").c_str(), 1);
    for (int index = 0; index < count; ++index) {
        CameraSettings camera;
        camera.login = "viewer" + std::to_string(index) + "@example.com";
        camera.password = "secret";
        camera.type = 1;
        camera.mjpegType = 0;
        camera.mjpegURL = "127.0.0.1:9/video.mjpg";
        camera.motionEventsFolder = (installed.folder / "events").string();
        camera.Save(index, "bench");
    }
    while (CameraSettings::NumCameras() > count && CameraSettings::RemoveCamera(count)) {
    }
    AppSettings::SetAutoStart(false);
    AppSettings::SetSkipMenuBarNotice(true);
    FlushSettings();
}

Application::Dependencies BenchDependencies(std::shared_ptr<NetworkParts> parts = nullptr) {
    Application::Dependencies dependencies;
    dependencies.settingsStore = bench::InstallBenchSettingsStore().store;
    dependencies.networkParts = std::move(parts);
    dependencies.cloudBaseUrl = "https://127.0.0.1:9/";
    dependencies.watchAlertBaseUrl = "https://127.0.0.1:9/";
    return dependencies;
}

void BM_LaunchToShownWindow(benchmark::State& state) {
    QtApplication();
    StoreCameras(1);
    QtMainQueueBinding mainQueue;
    // Alerts answered by their first button, pages kept instead of opened.
    test::TestPrompter prompter;
    test::RecordingOpener opener;
    for (auto _ : state) {
        Application application(BenchDependencies());
        const std::unique_ptr<SystemPreferencesModel> model =
            SystemPreferencesModel::Create(application);
        auto* view = new VyraSourceView2(*model, prompter, opener);
        PreferencesPanel panel(view);
        AppDelegate delegate(*model, panel);
        delegate.applicationDidFinishLaunching();
        while (!panel.isVisible()) QApplication::processEvents();
        QApplication::processEvents();
        state.PauseTiming();
        panel.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LaunchToShownWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Tells when every camera's thread has its connection manager.
class CountingParts final : public NetworkParts {
public:
    std::unique_ptr<MacConnectionManager> CreateManager(int cameraIndex) override {
        std::unique_ptr<MacConnectionManager> manager = NetworkParts::CreateManager(cameraIndex);
        {
            std::lock_guard lock(m_mutex);
            ++m_created;
        }
        m_changed.notify_all();
        return manager;
    }
    void WaitFor(int count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_created >= count; });
    }
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_created = 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_created = 0;
};

void BM_StartAndStop16Cameras(benchmark::State& state) {
    StoreCameras(kCameras);
    MainQueue::Shared().BindToCurrentThread();
    auto parts = std::make_shared<CountingParts>();
    Application application(BenchDependencies(parts));
    VyraSourceManager& sources = application.Sources();
    for (auto _ : state) {
        parts->Reset();
        sources.Start();
        parts->WaitFor(kCameras);
        sources.Stop();
        sources.WaitForStoppedNetworkThreads();
        MainQueue::Shared().RunPending();
    }
    state.counters["cameras"] = kCameras;
}
BENCHMARK(BM_StartAndStop16Cameras)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
