// vyra-ui-screenshots FOLDER: renders the preferences window (one picture
// per tab stopped, the Camera and Advanced tabs running), the menu-bar
// notice, the status menu and the About panel to PNG files in FOLDER, over
// a fake model with three cameras, for a person to look at. Run it with QT_QPA_PLATFORM=offscreen.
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
    widget.adjustSize();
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

private:
    QDir m_folder;
};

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
