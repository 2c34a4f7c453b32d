// The window title over the real system: the window, its model and the
// Application as the program builds them, auto-starting one local camera
// (FFmpeg's lavfi device) whose network thread pings the rendezvous test
// peer on loopback. A pong from the peer gives "Connected to Server"; a
// server that does not answer leaves "Connecting ...".
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <memory>

#include "TestPrompter.h"
#include "app/Application.h"
#include "app/SystemPreferencesModel.h"
#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "core/SettingsStore.h"
#include "peers/RendezvousPeer.h"
#include "platform/UserDefaults.h"
#include "support/TestFolders.h"
#include "ui/AppDelegate.h"
#include "ui/PreferencesPanel.h"
#include "ui/QtMainQueueBinding.h"
#include "ui/VyraSourceView2.h"

namespace vyra::test {

// Runs the program's own start-up once with an answering peer and once with a silent one, and
// checks the window title each time. The environment, the peer's behaviour and the settings file
// are prepared first, because the launch starts the camera straight away. The test then waits for
// a ping before it looks at the title, and finally stops the sources and checks the stopped title.
class ServerTitleTest : public QObject {
    Q_OBJECT

private slots:
    void titleFollowsTheServersAnswer_data() {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("title");
        QTest::newRow("a pong") << true << VyraSourceView2::kConnectedTitle;
        QTest::newRow("no answer") << false << VyraSourceView2::kConnectingTitle;
    }
    void titleFollowsTheServersAnswer() {
        QFETCH(bool, answers);
        QFETCH(QString, title);
        TempFolder folder("vyra-server-title");
        QVERIFY(!folder.Path().empty());
        ScopedEnvironment environment;
        environment.Set("XDG_STATE_HOME", (folder.Path() / "state").string());
        RendezvousPeer peer;
        QVERIFY2(peer.Start(), "the rendezvous test peer found no free ports");
        environment.Set("VYRA_SERVER_HOST_1", peer.Setting(0));
        environment.Set("VYRA_SERVER_HOST_2", peer.Setting(1));
        // Set for each server before the camera starts, so that no early ping gets an answer in
        // the silent case.
        for (int server = 0; server < RendezvousPeer::kServerCount; ++server) {
            ServerBehaviour behaviour;
            behaviour.answerPings = answers;
            peer.SetBehaviour(server, behaviour);
        }
        // Declared before the Application, which gets a pointer to it, so that it is destroyed
        // after the Application.
        UserDefaults store(folder.Path() / "defaults.json");
        QVERIFY(WriteSettings(store, folder.Path()));

        QtMainQueueBinding mainQueue;
        Application::Dependencies dependencies;
        dependencies.settingsStore = &store;
        // Loopback addresses keep the cloud and watch-alert requests off the real services.
        dependencies.cloudBaseUrl = "https://127.0.0.1:9/";
        dependencies.watchAlertBaseUrl = "https://127.0.0.1:9/";
        Application application(std::move(dependencies));
        const std::unique_ptr<SystemPreferencesModel> model =
            SystemPreferencesModel::Create(application);
        TestPrompter prompter;
        RecordingOpener opener;
        auto* view = new VyraSourceView2(*model, prompter, opener);
        PreferencesPanel panel(view);
        AppDelegate delegate(*model, panel);
        delegate.applicationDidFinishLaunching();
        // Nothing has called onGo yet, so the sources can only have started through the stored
        // auto-start setting.
        QVERIFY(view->isStarted());

        // Without a ping seen first, the "no answer" case would pass even if the camera had not
        // contacted the server at all.
        QVERIFY2(!peer.WaitFor(WithOpcode(PeerOps::kPing, 0), 2, std::chrono::seconds(15)).empty(),
                 "the camera never pinged");
        if (answers) {
            QTRY_COMPARE_WITH_TIMEOUT(panel.windowTitle(), title, 10000);
            QVERIFY(peer.AutomaticReplyCount() > 0);
        } else {
            // Long enough for a pong to have come, had the peer sent one.
            QTest::qWait(1000);
            QCOMPARE(panel.windowTitle(), title);
        }
        // The sources are already running, so this one call stops them.
        view->onGo();
        QCOMPARE(panel.windowTitle(), QString(VyraSourceView2::kStoppedTitle));
        QVERIFY(model->StopSourcesForQuit(std::chrono::seconds(10)));
    }

private:
    // Saves through the settings classes themselves by lending them the store for a moment, and
    // reports whether both the camera save and the flush succeeded.
    static bool WriteSettings(UserDefaults& store, const std::filesystem::path& folder) {
        SetSettingsStoreForTesting(&store);
        CameraSettings camera;
        camera.login = "viewer@example.com";
        camera.password = "secret";
        camera.type = 0;
        camera.lastVideoID = "lavfi:testsrc2=size=160x120:rate=15";
        camera.motionEventsFolder = (folder / "events").string();
        const bool saved = camera.Save(0, "test");
        AppSettings::SetAutoStart(true);
        AppSettings::SetSkipMenuBarNotice(true);
        const bool flushed = FlushSettings();
        // Reached even when saving or flushing failed, as both results are only kept until the
        // end; otherwise the global setting would go on pointing at this test's local store.
        SetSettingsStoreForTesting(nullptr);
        return saved && flushed;
    }
};

}  // namespace vyra::test

QTEST_MAIN(vyra::test::ServerTitleTest)
#include "ServerTitleTest.moc"
