// The main thread's time per preview frame while the Detection tab shows the
// zone grid over the running camera: the frame notification's handler takes
// the frame hub's preview image through the system's model (a JPEG at
// quality 50), decodes it, fits the view, and the view repaints with an 8 x 8
// grid. The capture thread's handing-in of the frame is left out of the time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <optional>

#include "BenchSettingsStore.h"
#include "app/Application.h"
#include "app/SystemPreferencesModel.h"
#include "core/CameraSettings.h"
#include "core/Notifications.h"
#include "media/FrameHub.h"
#include "media/PixelBuffer.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "ui/AlertPrompter.h"
#include "ui/DetectionTabViewItemView.h"
#include "ui/MyImageView.h"
#include "ui/UrlOpener.h"

namespace {

class NoPrompter final : public vyra::AlertPrompter {
public:
    // Answers at once, so a prompt raised during the run can't block the benchmark waiting for a
    // user.
    int RunModal(const vyra::Alert&) override { return 0; }
    std::optional<QString> ChooseFolder(const QString&, const QString&) override {
        return std::nullopt;
    }
};

class NoOpener final : public vyra::UrlOpener {
public:
    bool Open(const QUrl&) override { return false; }
    bool OpenFolder(const QString&) override { return false; }
};

// Luma stays within 16 to 215: row 10, column 100 gives 16 + 230 % 200 = 46.
vyra::PixelBuffer Frame(int width, int height) {
    vyra::PixelBuffer frame(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            frame.YPlane()[r * width + c] = static_cast<uint8_t>(16 + (r * 3 + c * 2) % 200);
    // Each chroma plane has a quarter as many samples as the luma plane, 76800 for 640x480, so one
    // flat index covers it.
    for (int i = 0; i < width * height / 4; ++i) {
        frame.VPlane()[i] = static_cast<uint8_t>(100 + i % 40);
        frame.UPlane()[i] = static_cast<uint8_t>(140 - i % 40);
    }
    return frame;
}

void BM_PreviewFrameWithZoneGrid(benchmark::State& state) {
    vyra::bench::InstallBenchSettingsStore();
    // Has to come before the QApplication is constructed, which picks its platform plugin then;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so both must live as long as it does. The
    // library calls this function several times and a process may hold only one QApplication,
    // hence one static instance that is never deleted.
    static int argc = 1;
    static char name[] = "preview_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* const app = new QApplication(argc, argv);
    (void)app;

    vyra::CameraSettings camera(0);
    camera.login = "viewer@example.com";
    camera.password = "secret";
    camera.detectMotion = true;
    camera.motionDetectionZoneGridSize = 8;
    // Cells of an 8 x 8 grid run from 0 to 63; 0, 9, 18, 27 and 63 lie on its diagonal (18 = 2 * 8
    // + 2).
    camera.motionDetectionZoneGrids = {{8, {0, 1, 2, 9, 18, 27, 63}}};
    camera.Save(0, "bench");

    vyra::Application::Dependencies dependencies;
    dependencies.settingsStore = vyra::bench::InstallBenchSettingsStore().store;
    vyra::Application application(std::move(dependencies));
    const auto model = vyra::SystemPreferencesModel::Create(application);
    model->ResetMediaState();
    model->SetSelectedCamera(0);
    NoPrompter prompter;
    NoOpener opener;
    QWidget window;
    auto* tab = new vyra::DetectionTabViewItemView(*model, prompter, opener, &window);
    window.resize(1100, 600);
    tab->resize(1100, 600);
    window.show();
    tab->viewWillMoveToSuperview(true);
    tab->setEnabled(false);

    const vyra::PixelBuffer frame =
        Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const vyra::Notification notification = vyra::ReceivedVideoFrameNotification(0);
    for (auto _ : state) {
        state.PauseTiming();
        vyra::FrameHub::OnVideoFrame(0, frame);
        // Runs what is already queued while the timer is paused, so that work isn't counted in the
        // measured part.
        vyra::MainQueue::Shared().RunPending();
        // Emptying the view makes the width check after the loop meaningful: a picture found there
        // must come from the last post.
        tab->imageView()->setImage(QImage());
        state.ResumeTiming();
        vyra::NotificationCenter::Default().Post(notification);
        // Paints before returning; update() would only schedule a paint for an event loop that
        // never runs here.
        tab->imageView()->repaint();
    }
    if (tab->imageView()->image().width() != frame.Width())
        state.SkipWithError("no preview was shown");
    tab->viewWillMoveToSuperview(false);
    // Deleted ahead of its parent window, which then no longer lists it as a child, so it isn't
    // destroyed twice.
    delete tab;
}

}  // namespace

BENCHMARK(BM_PreviewFrameWithZoneGrid)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
