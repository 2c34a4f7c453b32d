// The Cloud tab over a fake model: the saved fields (trimmed), the hidden
// and enabled rules, saving when the sources start, the help link, and the
// upload error line.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "TestWindow.h"
#include "ui/CloudTabViewItemView.h"

namespace vyra::test {
namespace {

// Counted from 0, like the position 0 that a later test uses to leave this tab. It must follow any
// change in the order of the tabs.
constexpr int kCloudPosition = 3;

// The constructor only fills the model, with the same account for each camera. A test can
// therefore still change the cameras before Show launches the window, and a save to the wrong
// camera shows up as a difference.
struct CloudWindow : Window {
    explicit CloudWindow(int cameras = 1, int selected = 0) : Window(cameras) {
        for (CameraSettings& camera : model.cameras) {
            camera.cloudUploadEnabled = true;
            camera.cloudEmail = "owner@example.com";
            camera.cloudPassword = "cloud-secret";
        }
        // Only remembered here, because the row is selected after the launch.
        m_selected = selected;
    }
    // The order matters: the window is launched, the camera is selected, and then the tab is
    // brought up for that camera.
    void Show() {
        Launch();
        if (m_selected != 0)
            SelectRow(m_selected);
        tab = ShowTab<CloudTabViewItemView>(kCloudPosition);
        // Cleared last, so that calls made by the launch and the selection do not appear in the
        // tests that compare the recorded list.
        model.calls.clear();
    }
    // QLineEdit sends editingFinished for Return or a loss of focus but not for setText, so the
    // signal is sent by hand.
    static void Type(QLineEdit* field, const QString& text) {
        field->setText(text);
        emit field->editingFinished();
    }
    // Gives the camera chosen in the constructor. It does not follow a later SelectRow.
    const CameraSettings& Stored() const { return model.cameras[static_cast<size_t>(m_selected)]; }

    // Null until Show has run, so each test calls Show before it uses the tab.
    CloudTabViewItemView* tab = nullptr;

private:
    int m_selected = 0;
};

}  // namespace

// Each test owns a CloudWindow. Where the first display is what matters, the model is changed
// before Show; otherwise the test acts on the shown tab and compares the selected camera's stored
// settings.
class CloudTabTest : public QObject {
    Q_OBJECT

private slots:
    void fieldsAreStoredTrimmed_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("storedEmail");
        QTest::addColumn<QString>("storedPassword");
        // Only the ends are trimmed: the space inside "pass word" stays.
        QTest::newRow("surrounding spaces and tabs") << "  user@example.com\t "
                                                     << "\tpass word "
                                                     << "user@example.com"
                                                     << "pass word";
        QTest::newRow("a password of spaces is empty") << "user@example.com"
                                                       << "    "
                                                       << "user@example.com"
                                                       << "";
        QTest::newRow("as typed") << "a@b.c"
                                  << "p"
                                  << "a@b.c"
                                  << "p";
    }
    void fieldsAreStoredTrimmed() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        CloudWindow window;
        window.Show();
        // The password is filled in first, without an end of editing. The one signal from the
        // email field then has to store both fields.
        window.tab->passwordTextField()->setText(password);
        CloudWindow::Type(window.tab->emailTextField(), email);
        QTEST(QString::fromStdString(window.Stored().cloudEmail), "storedEmail");
        QTEST(QString::fromStdString(window.Stored().cloudPassword), "storedPassword");
        // The fields show what was stored; viewers are not told.
        QTEST(window.tab->emailTextField()->text(), "storedEmail");
        // Comparing the whole list also shows that two changed fields lead to a single save.
        QCOMPARE(window.model.calls,
                 std::vector<std::string>({"SaveCamera onCloudSettingsChanged"}));
        QCOMPARE(window.tab->passwordTextField()->echoMode(), QLineEdit::Password);
    }

    void switchesAreStored() {
        CloudWindow window;
        window.Show();
        // CloudWindow leaves the video and image flags at their starting values. The test counts
        // on both being on, so that one click turns each off.
        window.tab->uploadVideosCheckbox()->click();
        QVERIFY(!window.Stored().uploadCloudVideos);
        window.tab->uploadImagesCheckbox()->click();
        QVERIFY(!window.Stored().uploadCloudImages);
        window.tab->enableCloud()->click();
        QVERIFY(!window.Stored().cloudUploadEnabled);
        // Switching the upload off must not erase the account, which is still there when it is
        // switched on again.
        QCOMPARE(window.Stored().cloudEmail, "owner@example.com");
        QCOMPARE(window.model.CallsAmong({"SetSettingsChanged"}), std::vector<std::string>());
    }

    // The delete box is shown when upload and images are both on, and usable when videos and
    // images are both on. Upload plays no part in the second rule: in the first row the box is
    // hidden but still counts as enabled.
    void hiddenAndEnabledRules_data() {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("videos");
        QTest::addColumn<bool>("images");
        QTest::addColumn<bool>("deleteShown");
        QTest::addColumn<bool>("deleteEnabled");
        QTest::newRow("upload off: only the switch") << false << true << true << false << true;
        QTest::newRow("videos and images") << true << true << true << true << true;
        QTest::newRow("images without videos: shown, not usable")
            << true << false << true << true << false;
        QTest::newRow("videos without images") << true << true << false << false << false;
    }
    void hiddenAndEnabledRules() {
        QFETCH(bool, upload);
        QFETCH(bool, videos);
        QFETCH(bool, images);
        CloudWindow window;
        window.model.cameras[0].cloudUploadEnabled = upload;
        window.model.cameras[0].uploadCloudVideos = videos;
        window.model.cameras[0].uploadCloudImages = images;
        window.Show();
        // isHidden reports the widget's own state. isVisible would also depend on its parents and
        // on the window being on screen.
        QVERIFY(!window.tab->enableCloud()->isHidden());
        QCOMPARE(window.tab->accountBox()->isHidden(), !upload);
        QCOMPARE(window.tab->uploadVideosCheckbox()->isHidden(), !upload);
        QCOMPARE(window.tab->uploadImagesCheckbox()->isHidden(), !upload);
        QCOMPARE(window.tab->statusLabel()->isHidden(), !upload);
        QTEST(!window.tab->deleteImagesCheckbox()->isHidden(), "deleteShown");
        // The help button has no column of its own because it is shown and hidden together with
        // the delete box.
        QTEST(!window.tab->helpButton()->isHidden(), "deleteShown");
        QTEST(window.tab->deleteImagesCheckbox()->isEnabled(), "deleteEnabled");
    }

    void startingTheSourcesSavesWhatIsTyped() {
        CloudWindow window(2, 1);
        window.Show();
        // Still being edited: no end of editing yet.
        window.tab->emailTextField()->setText(" typed@example.com ");
        // The first onGo starts the sources and the second, below, stops them. Starting has to
        // store the typed text although the field never reported an end of editing.
        window.view->onGo();
        QVERIFY(window.view->isStarted());
        QCOMPARE(window.Stored().cloudEmail, "typed@example.com");
        // The text belongs to camera 1, the selected one, so camera 0 must keep its address.
        QCOMPARE(window.model.cameras[0].cloudEmail, "owner@example.com");
        QVERIFY(!window.tab->isEnabled());
        QVERIFY(!window.tab->emailTextField()->isEnabled());
        QVERIFY(!window.tab->passwordTextField()->isEnabled());
        // Only the account fields are locked while the sources run. These switches stay usable
        // even though the tab reports itself as not enabled.
        QVERIFY(window.tab->enableCloud()->isEnabled());
        QVERIFY(window.tab->uploadImagesCheckbox()->isEnabled());
        window.view->onGo();
        QVERIFY(window.tab->emailTextField()->isEnabled());
        QVERIFY(window.tab->passwordTextField()->isEnabled());
    }

    void helpOpensTheCloudPage() {
        CloudWindow window;
        window.Show();
        window.tab->helpButton()->click();
        // The count is checked before front() is read, since that call needs at least one entry.
        QCOMPARE(window.opener.opened.size(), 1u);
        QCOMPARE(window.opener.opened.front().toString(),
                 QString("https://web.example/ravoder/help/cloud.php#vyrasourcepro"));
    }

    void theErrorLineFollowsTheSelectedCamera() {
        CloudWindow window(3, 1);
        window.Show();
        QCOMPARE(window.tab->statusLabel()->text(), QString());
        window.model.SetCloudUploadError(2, "Sign In Error - camera 2");
        window.model.DeliverPending();
        QCOMPARE(window.tab->statusLabel()->text(), QString());
        // The text holds both tags and an entity. The label must show them exactly as received, so
        // "&amp;" may not turn into a single "&".
        window.model.SetCloudUploadError(1, "<b>Sign In Error</b> &amp;");
        window.model.DeliverPending();
        QCOMPARE(window.tab->statusLabel()->text(), QString("<b>Sign In Error</b> &amp;"));
        QCOMPARE(window.tab->statusLabel()->textFormat(), Qt::PlainText);
        // The observer stays for the life of the tab.
        QCOMPARE(window.model.SubscriberCount(CloudUploadErrorNotification), 1u);
    }

    // An error that comes while another tab is shown waits for the next
    // reload of this tab.
    void anErrorWhileHiddenShowsAtTheNextReload_data() {
        QTest::addColumn<QString>("reload");
        QTest::newRow("a camera selection") << "camera";
        QTest::newRow("a change on this tab") << "change";
        QTest::newRow("the start of the sources") << "start";
    }
    void anErrorWhileHiddenShowsAtTheNextReload() {
        QFETCH(QString, reload);
        CloudWindow window(2, 1);
        window.Show();
        // Moves to another tab before the error arrives. The plain QWidget type is enough because
        // the returned page is not used.
        window.ShowTab<QWidget>(0);
        window.model.SetCloudUploadError(1, "Sign In Error - refused");
        window.model.DeliverPending();
        window.ShowTab<QWidget>(kCloudPosition);
        // Coming back to the tab is not a reload, so the line is still empty here.
        QCOMPARE(window.tab->statusLabel()->text(), QString());
        if (reload == "camera") {
            // Goes to the other camera and back, so that the selection really changes and ends on
            // the camera that has the error.
            window.SelectRow(0);
            window.SelectRow(1);
        } else if (reload == "change") {
            window.tab->uploadVideosCheckbox()->click();
        } else {
            // Starting the sources saves the account fields, and the waiting error has to appear
            // along with that.
            window.view->onGo();
        }
        QCOMPARE(window.tab->statusLabel()->text(), QString("Sign In Error - refused"));
    }
};

}  // namespace vyra::test

QTEST_MAIN(vyra::test::CloudTabTest)
#include "CloudTabTest.moc"
