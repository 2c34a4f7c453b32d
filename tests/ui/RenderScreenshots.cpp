// vyra-ui-screenshots FOLDER: renders the preferences window (one picture
// per tab stopped, the Camera and Detection tabs also running with the live
// preview of a test-pattern camera, the Advanced tab running), the menu-bar
// notice, the status menu and the About panel to PNG files in FOLDER, over
// a fake model with three cameras, for a person to look at. Run it with
// QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <cstdio>
#include <memory>
#include <vector>

#include "FakePreferencesModel.h"
#include "TestPrompter.h"
#include "testnode/TestPattern.h"
#include "ui/AboutPanel.h"
#include "ui/AppDelegate.h"
#include "ui/PreferencesPanel.h"
#include "ui/QtAlertPrompter.h"
#include "ui/ScheduleTabViewItemView.h"
#include "ui/StatusMenu.h"
#include "ui/VyraSourceView2.h"

namespace {

int g_written = 0;

void Save(QWidget& widget, const QDir& folder, const QString& name) {
    // Not adjustSize: it caps a window at two thirds of the (small) offscreen screen.
    widget.resize(widget.sizeHint().expandedTo(widget.minimumSizeHint()));
    const QString path = folder.filePath(name + ".png");
    if (widget.grab().save(path)) {
        ++g_written;
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "vyra-ui-screenshots: cannot write %s\n", qPrintable(path));
    }
}

// Renders each alert as the application would show it, then answers
// "Remind Me Next Time" so nothing is stored.
class ScreenshotPrompter final : public vyra::AlertPrompter {
public:
    explicit ScreenshotPrompter(const QDir& folder) : m_folder(folder) {}
    int RunModal(const vyra::Alert& alert) override {
        std::vector<QPushButton*> buttons;
        const auto box = vyra::QtAlertPrompter::MakeBox(alert, nullptr, buttons);
        box->show();
        Save(*box, m_folder, "notice");
        return 1;
    }
    std::optional<QString> ChooseFolder(const QString&, const QString&) override {
        return std::nullopt;
    }

private:
    QDir m_folder;
};

// The preview the frame hub gives of a test-pattern frame: a JPEG at quality 50.
vyra::PreferencesModel::PreviewImage PatternPreview(vyra::test::TestPattern& pattern) {
    const vyra::ByteBuffer jpeg = pattern.Next().EncodeJpeg(50);
    vyra::PreferencesModel::PreviewImage preview;
    preview.format = vyra::PreferencesModel::PreviewImage::Format::Jpeg;
    preview.bytes.assign(jpeg.Data(), jpeg.Data() + jpeg.Length());
    return preview;
}

vyra::CaptureDevice Device(const char* id, const char* name, vyra::CaptureDevice::MediaType type) {
    vyra::CaptureDevice device;
    device.uniqueID = id;
    device.localizedName = name;
    device.mediaType = type;
    return device;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: vyra-ui-screenshots FOLDER\n", stderr);
        return 2;
    }
    QDir folder(argv[1]);
    if (!QDir().mkpath(folder.path()))
        return 1;

    vyra::test::FakePreferencesModel model(3);
    model.cameras[1].description = "Garage door (network camera)";
    model.cameras[2].description = "Back yard";
    using MediaType = vyra::CaptureDevice::MediaType;
    model.SetDevices(
        {Device("usb-Acme_HD_Webcam-video-index0", "Acme HD Webcam", MediaType::Video),
         Device("lavfi:testsrc2=size=640x480:rate=15", "Test Pattern", MediaType::Video),
         Device("alsa:plughw:CARD=Webcam,DEV=0", "Acme HD Webcam: USB Audio", MediaType::Audio)});
    vyra::CameraSettings& first = model.cameras[0];
    first.lastVideoID = "lavfi:testsrc2=size=640x480:rate=15";
    first.notifyOnMotion = true;
    first.recordOnMotion = true;
    first.motionNotificationThreshold = 2;
    first.motionDetectionZoneGridSize = 4;
    first.motionDetectionZoneGrids = {{4, {0, 1, 4}}};
    first.motionEventsFolderLimit = 2500;
    model.cameras[1].type = 1;
    model.cameras[1].mjpegURL = "http://192.0.2.20/video.cgi";
    model.networkCameraErrors[1] = "The camera refused the login (401 Unauthorized).";
    vyra::test::TestPattern pattern(640, 480, 0);
    // Tabs with something to show: a schedule, cloud upload with its last
    // error, the public proxy and router configuration.
    vyra::ScheduleItem morning;
    morning.day = -2;
    morning.hour = 7;
    morning.notifyOnMotion = morning.recordOnMotion = true;
    vyra::ScheduleItem night = morning;
    night.hour = 22;
    night.minute = 30;
    night.notifyOnSound = true;
    vyra::ScheduleItem weekend;
    weekend.day = -1;
    weekend.hour = 9;
    weekend.minute = 15;
    model.cameras[0].scheduleItems = {morning, night, weekend};
    model.cameras[0].cloudUploadEnabled = true;
    model.cameras[0].cloudEmail = "owner@example.com";
    model.cameras[0].cloudPassword = "secret";
    model.SetCloudUploadError(0, "Sign In Error - Request failed with status 403.");
    model.options.publicProxyEnabled = true;
    model.options.publicProxyAutoConfigRouter = false;
    model.options.publicProxyPort = 8080;
    model.options.autoConfigRouter = true;
    ScreenshotPrompter prompter(folder);
    vyra::test::RecordingOpener opener;
    auto* view = new vyra::VyraSourceView2(model, prompter, opener);
    vyra::PreferencesPanel panel(view);
    vyra::AppDelegate delegate(model, panel);
    delegate.applicationDidFinishLaunching();

    const char* const tabs[] = {"camera", "detection", "schedule", "cloud", "advanced"};
    for (int position = 0; position < 5; ++position) {
        view->toolbarItems()[static_cast<size_t>(position)]->trigger();
        if (auto* schedule =
                qobject_cast<vyra::ScheduleTabViewItemView*>(view->mainTabView()->currentWidget()))
            schedule->tableView()->selectRow(1);
        Save(panel, folder, QString("window-%1").arg(tabs[position]));
    }
    view->onGo();
    for (int position : {0, 1}) {
        view->toolbarItems()[static_cast<size_t>(position)]->trigger();
        // A few frames, as the frame hub posts them for the selected camera.
        for (int frame = 0; frame < 3; ++frame) {
            model.previews[0] = PatternPreview(pattern);
            model.Post(vyra::ReceivedVideoFrameNotification(0));
            model.Post(vyra::MotionDetectedNotification(true));
            model.DeliverPending();
        }
        Save(panel, folder, QString("window-%1-running").arg(tabs[position]));
    }
    view->onGo();
    view->toolbarItems()[0]->trigger();
    view->onGo();
    Save(panel, folder, "window-running");
    // The router and proxy report while the sources run.
    view->toolbarItems()[4]->trigger();
    model.routerStatus = "Error : UPnP 0 : NAT-PMP 5,-7,11,9";
    model.publicProxyStatus = "NAT-PMP Success 8080 -> 8080";
    model.Post(vyra::AutoConfigRouterCompleteNotification());
    model.Post(vyra::PublicProxyStatusNotification());
    model.DeliverPending();
    Save(panel, folder, "window-advanced-running");
    view->onGo();

    panel.close();
    view->statusMenu()->popup(QPoint(0, 0));
    Save(*view->statusMenu(), folder, "menu");
    view->statusMenu()->hide();
    view->aboutPanel()->show();
    Save(*view->aboutPanel(), folder, "about");
    std::printf("vyra-ui-screenshots: wrote %d pictures to %s\n", g_written,
                qPrintable(folder.absolutePath()));
    return g_written == 10 ? 0 : 1;
}
