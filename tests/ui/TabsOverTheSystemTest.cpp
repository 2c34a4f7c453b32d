// The Schedule, Advanced and Cloud tabs over the application's own model
// (SystemPreferencesModel) and the real system below it: a viewer's
// schedule change saved and announced as a viewer session does, the router
// status of a real router configuration against miniupnpd in network
// namespaces (skipped without root), and the upload errors of a cloud login
// that the cloud test server refuses.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>
#include <chrono>
#include <functional>
#include <memory>

#include "TestPrompter.h"
#include "app/CaptureSourceFactory.h"
#include "app/SystemPreferencesModel.h"
#include "app/VyraSourceManager.h"
#include "capture/FixedCaptureDeviceCatalog.h"
#include "cloud/CloudUploadManager.h"
#include "core/CameraStatusBridge.h"
#include "core/MemoryAnalyticsSink.h"
#include "media/CameraStatusTable.h"
#include "net/AutoConfigRouter.h"
#include "net/NetworkParts.h"
#include "peers/CloudTestServer.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "support/CameraTestEnvironment.h"
#include "support/RouterNamespaces.h"
#include "ui/AdvancedTabViewItemView.h"
#include "ui/CloudTabViewItemView.h"
#include "ui/ScheduleTabViewItemView.h"

namespace vyra::test {
namespace {

// The application's model over a private settings store, the shared main
// queue (bound to the test thread) and the default notification centre;
// HTTP trusts caFile when one is given.
struct System {
    explicit System(const std::string& cloudBaseUrl = "https://127.0.0.1:1",
                    const std::string& caFile = "")
        : http(MainQueue::Shared(), HttpOptions(caFile)),
          cloud(MainQueue::Shared(), http, cloudBaseUrl) {
        CameraStatusBridge::CreateLock();
    }
    static HttpClient::Options HttpOptions(const std::string& caFile) {
        HttpClient::Options options;
        options.caFile = caFile;
        return options;
    }
    // Runs the main queue until done() holds; false after 15 s.
    static bool PumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            MainQueue::Shared().RunPending();
            if (done())
                return true;
            MainQueue::Shared().WaitForWork(std::chrono::milliseconds(5));
        }
        return false;
    }

    ManualClock clock;
    CameraTestEnvironment env{clock, "tabs-test"};
    FixedCaptureDeviceCatalog catalog;
    HttpClient http;
    CloudUploadManager cloud;
    CaptureSourceFactory kinds{catalog, MainQueue::Shared(), clock};
    VyraSourceManager manager{MainQueue::Shared(), std::make_shared<NetworkParts>(clock), kinds,
                              cloud};
    SystemPreferencesModel model{manager, NotificationCenter::Default(), catalog,
                                 std::make_shared<MemoryAnalyticsSink>()};
    TestPrompter prompter;
    RecordingOpener opener;
};

ScheduleItem At(int hour) {
    ScheduleItem item;
    item.day = -3;
    item.hour = hour;
    return item;
}

int SelectedRow(const ScheduleTabViewItemView& tab) {
    const QModelIndexList rows = tab.tableView()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// A viewer session's save: its caller tag, then the detection-settings
// notification for the camera through the status bridge.
void ViewerSaves(int camera, const std::function<void(CameraSettings&)>& change) {
    CameraSettings settings(camera);
    change(settings);
    QVERIFY(settings.Save(camera, "MacConnection::DataReceived()"));
    CameraStatusBridge::PostDetectionSettingsUpdated(camera);
}

}  // namespace

class TabsOverTheSystemTest : public QObject {
    Q_OBJECT

private slots:
    void theScheduleFollowsAViewersSave() {
        System system;
        QVERIFY(system.env.IsReady());
        QVERIFY(system.env.SaveCameras(1));
        ViewerSaves(0, [](CameraSettings& s) { s.scheduleItems = {At(1), At(2), At(3)}; });
        MainQueue::Shared().RunPending();
        ScheduleTabViewItemView tab(system.model);
        tab.viewWillMoveToSuperview(true);
        tab.reloadView();
        tab.tableView()->selectRow(2);
        QCOMPARE(tab.hour()->currentText(), QString("03"));

        // Same count: the selection stays and the editor shows the change.
        ViewerSaves(0, [](CameraSettings& s) { s.scheduleItems[2].hour = 20; });
        QVERIFY(System::PumpUntil([&] { return tab.hour()->currentText() == "20"; }));
        QCOMPARE(SelectedRow(tab), 2);

        // Another camera's save leaves the tab alone.
        ViewerSaves(1, [](CameraSettings& s) { s.scheduleItems = {At(4)}; });
        MainQueue::Shared().RunPending();
        QCOMPARE(SelectedRow(tab), 2);

        // An added item: reloaded with nothing selected.
        ViewerSaves(0, [](CameraSettings& s) { s.scheduleItems.push_back(At(5)); });
        QVERIFY(System::PumpUntil([&] { return tab.tableView()->model()->rowCount() == 4; }));
        QCOMPARE(SelectedRow(tab), -1);
        QVERIFY(tab.itemSettingsBox()->isHidden());

        // The tab's own edit reaches the store with its tag's effect.
        tab.tableView()->selectRow(3);
        tab.removeItemButton()->click();
        QCOMPARE(CameraSettings(0).scheduleItems.size(), 3u);
        QVERIFY(CameraStatusTable::TakeSettingsChanged(0));
    }

    void theRouterStatusOfARealRouterIsShownWhileRunning_data() {
        QTest::addColumn<bool>("upnp");
        QTest::addColumn<QString>("routerText");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("proxyText");
        QTest::newRow("UPnP maps both") << true << "UPnP Success 13000 -> 13000"
                                        << "success"
                                        << "UPnP Success 13001 -> 13001";
        QTest::newRow("a silent gateway") << false << "UPnP May Not Be Enabled"
                                          << "upnp"
                                          << "Error : UPnP 0 : NAT-PMP TIMEOUT";
    }
    void theRouterStatusOfARealRouterIsShownWhileRunning() {
        QFETCH(bool, upnp);
        QFETCH(QString, page);
        RouterNamespaces net;
        std::string why;
        const RouterNamespaces::Setup setup = net.Build(why);
        if (setup == RouterNamespaces::Setup::kSkip)
            QSKIP(why.c_str());
        QVERIFY2(setup == RouterNamespaces::Setup::kReady, why.c_str());
        if (upnp) {
            QVERIFY(net.StartRouter(true));
        } else {
            // Nothing answers UPnP or NAT-PMP: the router drops what comes in.
            QCOMPARE(
                RouterNamespaces::Shell("ip netns exec " + net.Router() +
                                        " nft 'add table inet silent; add chain inet silent input "
                                        "{ type filter hook input priority 0; policy drop; }'"),
                0);
        }

        System system;
        QVERIFY(system.env.IsReady());
        PreferencesModel::AppOptions options = system.model.ReadAppOptions();
        options.publicProxyEnabled = true;
        options.autoConfigRouter = true;
        system.model.SaveAppOptions(options);
        AdvancedTabViewItemView tab(system.model, system.prompter, system.opener);
        tab.viewWillMoveToSuperview(true);
        tab.reloadView();
        // The main view's start: statuses emptied, the form locked.
        system.model.ClearRouterAndProxyStatus();
        tab.setEnabled(false);
        QCOMPARE(tab.autoConfigRouterText()->text(), QString());
        QVERIFY(tab.moreInfoButton()->isHidden());

        QVERIFY(net.InLan([] {
            AutoConfigRouter().AddUDPPortRoute(13000);
            AutoConfigRouter().AddTCPPortRoute(13001);
        }));
        // Nothing shows before the notifications arrive on the main queue.
        QCOMPARE(tab.autoConfigRouterText()->text(), QString());
        MainQueue::Shared().RunPending();
        QTEST(tab.autoConfigRouterText()->text(), "routerText");
        QTEST(tab.publicProxyStatus()->text(), "proxyText");
        QVERIFY(!tab.moreInfoButton()->isHidden());
        QVERIFY(tab.moreInfoURL().endsWith("/ravoder/help/troubleshooting.php#" + page));
        for (QWidget* control : std::vector<QWidget*>{
                 tab.autoStartOnLaunch(), tab.enablePublicProxy(), tab.autoConfigRouter(),
                 tab.setPortRange(), tab.disableLanOnlyDiscovery(), tab.publicProxyPort()})
            QVERIFY(!control->isEnabled());
        CameraStatusTable::SetRouterStatus("");
        CameraStatusTable::SetPublicProxyStatus("");
    }

    void aRefusedCloudLoginShowsForTheSelectedCameraAtTheNextReload() {
        testing::CloudTestServer server;
        if (!server.IsRunning())
            QSKIP("python3 or openssl missing");
        System system(server.BaseUrl(), server.CaFile());
        QVERIFY(system.env.IsReady());
        QVERIFY(system.env.SaveCameras(2));
        for (int camera : {1, 2}) {
            CameraSettings settings(camera);
            settings.cloudUploadEnabled = true;
            settings.cloudEmail = "user@example.com";
            settings.cloudPassword = "secret";
            QVERIFY(settings.Save(camera, "test"));
        }
        system.model.SetSelectedCamera(1);
        CloudTabViewItemView tab(system.model, system.opener);
        tab.viewWillMoveToSuperview(true);
        tab.reloadView();
        QCOMPARE(tab.statusLabel()->text(), QString());

        const auto refusedUpload = [&](int camera, const std::string& title) {
            const std::string body =
                nlohmann::json{{"alertTitle", title}, {"alertMessage", "Try later."}}.dump();
            QVERIFY(server.Script("login.php", 403, body));
            system.cloud.uploadImageData("image", "thumb", "hash", "Camera", "event", "image",
                                         "user@example.com", "secret", camera);
            QVERIFY(
                System::PumpUntil([&] { return !system.model.CloudUploadError(camera).empty(); }));
            MainQueue::Shared().RunPending();
        };

        // Shown, another camera: the line stays.
        refusedUpload(2, "Other Camera");
        QCOMPARE(QString::fromStdString(system.model.CloudUploadError(2)),
                 QString("Other Camera - Try later."));
        QCOMPARE(tab.statusLabel()->text(), QString());

        // Another tab shown: the selected camera's error waits for a reload.
        tab.viewWillMoveToSuperview(false);
        refusedUpload(1, "<b>Account Locked</b>");
        tab.viewWillMoveToSuperview(true);
        QCOMPARE(tab.statusLabel()->text(), QString());
        tab.reloadView();
        QCOMPARE(tab.statusLabel()->text(), QString("<b>Account Locked</b> - Try later."));
        QCOMPARE(tab.statusLabel()->textFormat(), Qt::PlainText);
        CameraStatusTable::ClearCloudUploadErrors();
        MainQueue::Shared().RunPending();
    }
};

}  // namespace vyra::test

QTEST_MAIN(vyra::test::TabsOverTheSystemTest)
#include "TabsOverTheSystemTest.moc"
