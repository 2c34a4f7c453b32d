// The preferences window, tray menu and delegate over a fake model.
#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QtTest>
#include <memory>

#include "TestWindow.h"
#include "ui/AppDelegate.h"
#include "ui/AppImages.h"
#include "ui/CameraTabViewItemView.h"
#include "ui/PreferencesPanel.h"
#include "ui/StatusItem.h"
#include "ui/StatusMenu.h"
#include "ui/VyraSourceView2.h"

namespace vyra::test {
namespace {

const std::vector<std::string> kSourceCalls = {"ClearFrames",       "PrepareStart",
                                               "ClearRouterAndProxyStatus",
                                               "LogStartAnalytics", "StartSources",
                                               "StopSources"};

}  // namespace

class VyraSourceView2Test : public QObject {
    Q_OBJECT

private slots:
    void launchStepsComeInOrder() {
        Window window;
        window.Launch();
        const std::vector<std::string> expected = {"StartAnalyticsSession",
                                                   "CheckIPVersionAvailability", "ResetMediaState"};
        QCOMPARE(window.model.CallsAmong(expected), expected);
        QCOMPARE(window.view->selectedToolbarItemIdentifier(), QString("Camera"));
        QCOMPARE(window.view->mainTabView()->currentIndex(), 0);
    }

    void toolbarAndTabsFollowTheirOrder() {
        Window window;
        window.Launch();
        QStringList items;
        QStringList images;
        for (QAction* item : window.view->toolbarItems()) {
            items << item->text();
            images << item->property("imageName").toString();
            // Drawn artwork, embedded, rather than the stand-in.
            QVERIFY(QFile::exists(":/images/" + images.back() + ".png"));
            QVERIFY(!item->icon().isNull());
        }
        QCOMPARE(items, QStringList({"Camera", "Detection", "Schedule", "Cloud", "Advanced", "Help",
                                     "Start"}));
        QCOMPARE(images,
                 QStringList({"ToolbarCamera", "ToolbarDetection", "ToolbarSchedule",
                              "ToolbarCloud", "ToolbarAdvanced", "ToolbarHelp", "ToolbarStart"}));
        QCOMPARE(window.view->toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        const QStringList classes = {"vyra::CameraTabViewItemView",
                                     "vyra::DetectionTabViewItemView",
                                     "vyra::ScheduleTabViewItemView", "vyra::CloudTabViewItemView",
                                     "vyra::AdvancedTabViewItemView"};
        QTabWidget* tabs = window.view->mainTabView();
        QCOMPARE(tabs->count(), 5);
        for (int position = 0; position < tabs->count(); ++position)
            QCOMPARE(QString(tabs->widget(position)->metaObject()->className()), classes[position]);
        window.view->toolbarItems()[3]->trigger();
        QCOMPARE(tabs->currentIndex(), 3);
        QCOMPARE(window.model.selectedTabs, std::vector<int>({3}));
    }

    void autoStart_data() {
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<bool>("skipNotice");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("notices");
        QTest::addColumn<bool>("windowShown");
        QTest::newRow("on, every login and password")
            << true << true << false << true << 1 << false;
        QTest::newRow("on, notice skipped") << true << true << true << true << 0 << false;
        QTest::newRow("on, a camera without password")
            << true << false << false << false << 0 << true;
        QTest::newRow("off") << false << true << false << false << 0 << true;
    }
    void autoStart() {
        QFETCH(bool, autoStart);
        QFETCH(bool, withPassword);
        QFETCH(bool, skipNotice);
        Window window(3, autoStart, skipNotice);
        if (!withPassword)
            window.model.cameras[2].password.clear();
        window.Launch();
        QTEST(window.view->isStarted(), "started");
        QTEST(static_cast<int>(window.prompter.shown.size()), "notices");
        QTEST(window.panel->isVisible(), "windowShown");
        const bool started = window.view->isStarted();
        QCOMPARE(window.model.CallsAmong({"StartSources"}).size(), started ? 1u : 0u);
        QCOMPARE(window.view->startStopToolbarItem()->text(), QString(started ? "Stop" : "Start"));
    }

    // An auto-start with an empty network URL still leaves Stop usable.
    void stopStaysEnabledAfterAutoStartWithoutUrl() {
        Window window(2, true, true);
        window.model.cameras[1].type = 1;
        window.Launch();
        QVERIFY(window.view->isStarted());
        QVERIFY(window.view->startStopToolbarItem()->isEnabled());
        QVERIFY(window.MenuStartStop()->isEnabled());
        QVERIFY(window.view->windowMenu()->startStopMenuItem()->isEnabled());
        window.view->onGo();
        QVERIFY(!window.view->isStarted());
        QVERIFY(!window.view->startStopToolbarItem()->isEnabled());
        QVERIFY(!window.MenuStartStop()->isEnabled());
    }

    void startAndStopHandOverInOrder() {
        Window window(2);
        window.Launch();
        window.view->onGo();
        QCOMPARE(
            window.model.CallsAmong(kSourceCalls),
            std::vector<std::string>({"ClearFrames", "PrepareStart", "ClearRouterAndProxyStatus",
                                      "LogStartAnalytics", "StartSources"}));
        auto* camera = qobject_cast<CameraTabViewItemView*>(window.view->mainTabView()->widget(0));
        QVERIFY(!camera->isEnabled());
        QVERIFY(!window.view->addCameraButton()->isEnabled());
        QVERIFY(!window.view->removeCameraButton()->isEnabled());
        window.model.calls.clear();
        window.view->onGo();
        QCOMPARE(window.model.CallsAmong(kSourceCalls),
                 std::vector<std::string>({"ClearFrames", "StopSources"}));
        QVERIFY(camera->isEnabled());
        QVERIFY(window.view->addCameraButton()->isEnabled());
    }

    void addRemoveButtons_data() {
        QTest::addColumn<int>("cameras");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("addEnabled");
        QTest::addColumn<bool>("removeEnabled");
        QTest::newRow("one") << 1 << 1 << true << false;
        QTest::newRow("two") << 2 << 2 << true << true;
        QTest::newRow("sixteen") << 16 << 16 << false << true;
        QTest::newRow("twenty stored, sixteen shown") << 20 << 16 << false << true;
    }
    void addRemoveButtons() {
        QFETCH(int, cameras);
        Window window(cameras);
        window.Launch();
        QTEST(window.TableRows(), "rows");
        QTEST(window.view->addCameraButton()->isEnabled(), "addEnabled");
        QTEST(window.view->removeCameraButton()->isEnabled(), "removeEnabled");
    }

    void addingTheSixteenthSelectsItAndStops() {
        Window window(15);
        window.Launch();
        window.view->addCameraButton()->click();
        QCOMPARE(window.TableRows(), 16);
        QCOMPARE(window.view->selectedCameraTableIndex(), 15);
        QCOMPARE(window.model.selectedCamera, 15);
        QVERIFY(!window.view->addCameraButton()->isEnabled());
        window.view->onAddCamera();
        QCOMPARE(window.model.CameraCount(), 16);
    }

    void removingTheLastCameraIsRefused() {
        Window window(1);
        window.Launch();
        window.view->onRemoveCamera();
        QCOMPARE(window.model.CameraCount(), 1);
        QCOMPARE(window.TableRows(), 1);
    }

    void removalSelection_data() {
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("shown");
        QTest::newRow("row 3 selects row 2") << 3 << 2 << "Camera 2";
        QTest::newRow("row 0 shows the camera that moved there") << 0 << 0 << "Camera 1";
        QTest::newRow("the last row selects the one before") << 4 << 3 << "Camera 3";
    }
    void removalSelection() {
        QFETCH(int, removed);
        QFETCH(int, selected);
        Window window(5);
        window.Launch();
        window.SelectRow(removed);
        QCOMPARE(window.model.selectedCamera, removed);
        auto* camera = qobject_cast<CameraTabViewItemView*>(window.view->mainTabView()->widget(0));
        window.view->removeCameraButton()->click();
        window.model.DeliverPending();
        QCOMPARE(window.TableRows(), 4);
        QCOMPARE(window.view->selectedCameraTableIndex(), selected);
        QCOMPARE(window.model.selectedCamera, selected);
        const QModelIndexList rows =
            window.view->camerasTableView()->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.front().row(), selected);
        QTEST(window.RowText(selected), "shown");
        QTEST(camera->cameraDescription()->text(), "shown");
    }

    void descriptionsArePlainText() {
        Window window(1);
        window.model.cameras[0].description = "<b>Porch</b> &amp;";
        window.Launch();
        QCOMPARE(window.RowText(0), QString("<b>Porch</b> &amp;"));
        QCOMPARE(window.view->camerasTableView()->model()->data(
                     window.view->camerasTableView()->model()->index(0, 0), Qt::ToolTipRole),
                 QVariant());
    }

    void emptyUrlDisablesBothStartItems() {
        Window window(2);
        window.model.cameras[1].type = 1;
        window.model.cameras[1].mjpegURL = "http://127.0.0.1:1/video.mjpg";
        window.Launch();
        QVERIFY(window.view->startStopToolbarItem()->isEnabled());
        QVERIFY(window.MenuStartStop()->isEnabled());

        CameraSettings camera = window.model.ReadCamera(1);
        camera.mjpegURL.clear();
        window.model.SaveCamera(1, camera, "controlTextDidChange");
        // Nothing changes before the save's notification arrives.
        QVERIFY(window.view->startStopToolbarItem()->isEnabled());
        window.model.DeliverPending();
        QVERIFY(!window.view->startStopToolbarItem()->isEnabled());
        QVERIFY(!window.MenuStartStop()->isEnabled());
        QVERIFY(!window.view->windowMenu()->startStopMenuItem()->isEnabled());

        camera.mjpegURL = "http://127.0.0.1:1/video.mjpg";
        window.model.SaveCamera(1, camera, "controlTextDidChange");
        window.model.DeliverPending();
        QVERIFY(window.view->startStopToolbarItem()->isEnabled());
        QVERIFY(window.MenuStartStop()->isEnabled());
    }

    void saveWhileRunningKeepsStopEnabled() {
        Window window(1);
        window.Launch();
        window.view->onGo();
        CameraSettings camera = window.model.ReadCamera(0);
        camera.login.clear();
        window.model.SaveCamera(0, camera, "viewer");
        window.model.DeliverPending();
        QVERIFY(window.view->startStopToolbarItem()->isEnabled());
        QVERIFY(window.MenuStartStop()->isEnabled());
    }

    void windowTitles() {
        Window window(1);
        window.Launch();
        QCOMPARE(window.panel->windowTitle(), QString("VyraSource Pro Preferences"));
        window.view->onGo();
        QCOMPARE(window.panel->windowTitle(),
                 QString("VyraSource Pro Preferences - Connecting ..."));
        window.model.Post(ReceivedPongNotification());
        window.model.DeliverPending();
        QCOMPARE(window.panel->windowTitle(),
                 QString("VyraSource Pro Preferences - Connected to Server"));
        window.view->onGo();
        QCOMPARE(window.panel->windowTitle(), QString("VyraSource Pro Preferences"));
        // A pong that was on its way when the sources stopped.
        window.model.Post(ReceivedPongNotification());
        window.model.DeliverPending();
        QCOMPARE(window.panel->windowTitle(), QString("VyraSource Pro Preferences"));
    }

    void helpPerTab_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("url");
        QTest::newRow("Camera") << 0 << "Camera"
                                << "https://web.example/ravoder/help/";
        QTest::newRow("Detection") << 1 << "Detection"
                                   << "https://web.example/ravoder/help/detection.php";
        QTest::newRow("Schedule") << 2 << "Schedule"
                                  << "https://web.example/ravoder/help/detection.php#schedule";
        QTest::newRow("Cloud") << 3 << "Cloud"
                               << "https://web.example/ravoder/help/cloud.php";
        QTest::newRow("Advanced") << 4 << "Advanced"
                                  << "https://web.example/ravoder/help/advanced.php";
    }
    void helpPerTab() {
        QFETCH(int, tab);
        QFETCH(QString, identifier);
        Window window;
        window.Launch();
        window.view->toolbarItems()[static_cast<size_t>(tab)]->trigger();
        window.view->toolbarItems()[VyraSourceView2::kHelpItemPosition]->trigger();
        QCOMPARE(window.opener.opened.size(), 1u);
        QTEST(window.opener.opened.front().toString(), "url");
        QCOMPARE(window.model.helpTabs, std::vector<std::string>({identifier.toStdString()}));
        // Help is not a tab: the tab shown stays.
        QCOMPARE(window.view->mainTabView()->currentIndex(), tab);
    }

    void otherWebPages() {
        Window window;
        window.Launch();
        window.view->onHelp();
        window.view->visitPEXA();
        QCOMPARE(window.opener.opened.size(), 2u);
        QCOMPARE(window.opener.opened[0].toString(),
                 QString("https://web.example/ravoder/mjpeg.php"));
        QCOMPARE(window.opener.opened[1].toString(), QString("https://web.example/"));
    }

    void setIsStarted_data() {
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolbarImage");
        QTest::addColumn<QString>("statusImage");
        QTest::newRow("started") << true << "Stop"
                                 << "ToolbarStop"
                                 << "VyraSourceStatus_Running.png";
        QTest::newRow("stopped") << false << "Start"
                                 << "ToolbarStart"
                                 << "VyraSourceStatus_Stopped.png";
    }
    void setIsStarted() {
        QFETCH(bool, started);
        Window window;
        window.Launch();
        window.view->setIsStarted(!started);
        window.view->setIsStarted(started);
        QCOMPARE(window.view->isStarted(), started);
        QTEST(window.view->startStopToolbarItem()->text(), "text");
        QTEST(window.MenuStartStop()->text(), "text");
        QTEST(window.view->windowMenu()->startStopMenuItem()->text(), "text");
        QTEST(window.view->startStopToolbarItem()->property("imageName").toString(),
              "toolbarImage");
        QTEST(window.view->statusItem()->imageName(), "statusImage");
    }

    void startStopMenuItemIsFoundAfterStop() {
        Window window;
        window.Launch();
        QAction* item = window.MenuStartStop();
        window.view->setIsStarted(true);
        QCOMPARE(window.MenuStartStop(), item);
        QCOMPARE(item->text(), QString("Stop"));
    }

    void statusMenuOrder() {
        Window window;
        window.Launch();
        for (StatusMenu* menu : {window.view->statusMenu(), window.view->windowMenu()}) {
            QStringList items;
            for (QAction* item : menu->actions())
                items << (item->isSeparator() ? QString("-") : item->text());
            QCOMPARE(items, QStringList({"About VyraSource Pro", "Check For Updates...", "-",
                                         "Preferences", "-", "Start", "-", "Quit VyraSource Pro"}));
        }
    }

    void startFromTheMenuKeepsTheWindowHidden() {
        Window window(1, false, true);
        window.Launch();
        window.panel->close();
        QVERIFY(!window.panel->isVisible());
        window.MenuStartStop()->trigger();
        QVERIFY(window.view->isStarted());
        QCOMPARE(window.model.CallsAmong({"StartSources"}).size(), 1u);
        QVERIFY(!window.panel->isVisible());
        window.view->statusMenu()->actions()[3]->trigger();
        QVERIFY(window.panel->isVisible());
    }

    void notice_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("skipStored");
        QTest::addColumn<int>("noticesAfterTwoCloses");
        QTest::newRow("OK") << 0 << true << 1;
        QTest::newRow("Remind Me Next Time") << 1 << false << 2;
    }
    void notice() {
        QFETCH(int, answer);
        Window window(1);
        window.Launch();
        window.prompter.answers = {answer, answer};
        window.panel->close();
        QVERIFY(!window.panel->isVisible());
        QCOMPARE(window.model.CallsAmong({"StopSources"}).size(), 0u);
        QCOMPARE(window.prompter.shown.size(), 1u);
        const Alert& shown = window.prompter.shown.front();
        QCOMPARE(shown.message, QString("VyraSource Is Still Running"));
        QCOMPARE(shown.informativeText,
                 QString("To access the VyraSource application, simply click on the VyraSource "
                         "icon in the menu bar."));
        QCOMPARE(shown.buttons, QStringList({"OK", "Remind Me Next Time"}));
        QCOMPARE(shown.style, Alert::Style::Informational);
        QTEST(window.model.options.skipMenuBarNotice, "skipStored");
        window.delegate->applicationShouldHandleReopen();
        QVERIFY(window.panel->isVisible());
        window.panel->close();
        QTEST(static_cast<int>(window.prompter.shown.size()), "noticesAfterTwoCloses");
    }

    void updateCheck_data() {
        using Status = PreferencesModel::UpdateCheckResult::Status;
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("opened");
        QTest::newRow("up to date") << int(Status::UpToDate) << ""
                                    << "VyraSource Pro Is Up to Date" << 0;
        QTest::newRow("available") << int(Status::Available) << "https://web.example/download"
                                   << "A New Version Is Available" << 1;
        QTest::newRow("available, not a web page") << int(Status::Available) << "file:///etc/passwd"
                                                   << "A New Version Is Available" << 0;
        QTest::newRow("failed") << int(Status::Failed) << ""
                                << "Could Not Check For Updates" << 0;
    }
    void updateCheck() {
        QFETCH(int, status);
        QFETCH(QString, downloadUrl);
        Window window;
        window.Launch();
        window.model.updateResult.status =
            static_cast<PreferencesModel::UpdateCheckResult::Status>(status);
        window.model.updateResult.version = "2.0";
        window.model.updateResult.downloadUrl = downloadUrl.toStdString();
        window.model.updateResult.error = "<i>timed out</i>";
        window.view->statusMenu()->actions()[1]->trigger();
        QCOMPARE(window.prompter.shown.size(), 1u);
        QTEST(window.prompter.shown.front().message, "message");
        QTEST(static_cast<int>(window.opener.opened.size()), "opened");
    }

    void aTabReloadsWhenShown() {
        Window window;
        window.Launch();
        QTabWidget* tabs = window.view->mainTabView();
        auto* camera = qobject_cast<CameraTabViewItemView*>(tabs->widget(0));
        window.view->toolbarItems()[1]->trigger();
        window.model.cameras[0].description = "Changed elsewhere";
        QCOMPARE(camera->cameraDescription()->text(), QString("Camera 0"));
        window.view->toolbarItems()[0]->trigger();
        QCOMPARE(camera->cameraDescription()->text(), QString("Changed elsewhere"));
    }

    void quitAsksTheDelegate() {
        Window window;
        window.Launch();
        QSignalSpy quit(window.view, &VyraSourceView2::quitRequested);
        window.view->statusMenu()->actions().back()->trigger();
        QCOMPARE(quit.count(), 1);
    }
};

}  // namespace vyra::test

QTEST_MAIN(vyra::test::VyraSourceView2Test)
#include "VyraSourceView2Test.moc"
