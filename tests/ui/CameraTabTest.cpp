// The Camera tab over a fake model with a fixed capture catalogue.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include "TabTestSupport.h"
#include "ui/CameraTabViewItemView.h"
#include "ui/DeviceChangeNotifier.h"
#include "ui/ImageView.h"

namespace vyra::test {
namespace {

using MediaType = CaptureDevice::MediaType;

// Gathers the texts in row order, so that one comparison covers the count, the order and the
// number in front of each item. A list without items gives an empty result.
QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// Two cameras (the second widescreen) and one microphone.
void StandardDevices(FakePreferencesModel& model) {
    // The order here fixes the rows that the tests select: cam-a is video row 0, cam-b is video
    // row 1, and mic-a is audio row 0.
    model.SetDevices({TestDevice("cam-a", "Desk Camera", MediaType::Video),
                      TestDevice("cam-b", "Wide Camera", MediaType::Video, true),
                      TestDevice("mic-a", "USB Microphone", MediaType::Audio)});
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot named before it, which then runs once for each row. Apart from resizeToFitImage,
// the tests build their own TabWindow, so no model state passes from one to the next. They act on
// the tab through its controls and handlers, then compare the model's cameras and its list of
// saves.
class CameraTabTest : public QObject {
    Q_OBJECT

private slots:
    // The number in front is the row plus one. "No Audio" comes after the real microphones, so
    // with one microphone it is row 1 and reads "2 - No Audio".
    void deviceListsNumberTheirItems() {
        TabWindow window(2);
        StandardDevices(window.model);
        auto& tab = window.Show<CameraTabViewItemView>();
        QCOMPARE(Items(tab.videoDropDownList()),
                 QStringList({"1 - Desk Camera", "2 - Wide Camera"}));
        QCOMPARE(Items(tab.audioDropDownList()),
                 QStringList({"1 - USB Microphone", "2 - No Audio"}));
        // The item data holds the ID without the number. The number depends on how many devices
        // are present, so the shown text could not serve as a stored ID.
        QCOMPARE(tab.audioDropDownList()->itemData(1).toString(), QString("No Audio"));
    }

    // "No Audio" is stored in the same field as a real device ID, and a reload has to find its row
    // again from that text.
    void noAudioIsStoredAndSelectedAgain() {
        TabWindow window;
        StandardDevices(window.model);
        // Stored before Show, so the tab opens on row 0 and the move to row 1 below is a real
        // change.
        window.model.cameras[0].lastAudioID = "mic-a";
        auto& tab = window.Show<CameraTabViewItemView>();
        QCOMPARE(tab.audioDropDownList()->currentIndex(), 0);
        tab.audioDropDownList()->setCurrentIndex(1);
        // Setting the row from code is not a user's choice, for which QComboBox sends activated,
        // so the test calls the handler itself.
        tab.audioInputChanged();
        QCOMPARE(window.model.cameras[0].lastAudioID, std::string("No Audio"));
        // An entry in saves pairs the camera index with the name of the caller that asked for the
        // save.
        QCOMPARE(window.model.saves.back(), std::make_pair(0, std::string("audioInputChanged")));
        tab.reloadView();
        QCOMPARE(tab.audioDropDownList()->currentText(), QString("2 - No Audio"));
    }

    void aMissingVideoDeviceGivesTheDefault_data() {
        QTest::addColumn<QString>("defaultID");
        QTest::addColumn<bool>("widescreen");
        QTest::addColumn<int>("row");
        QTest::newRow("4:3 default") << "cam-a" << false << 0;
        QTest::newRow("16:9 default") << "cam-b" << true << 1;
    }
    // A stored ID that matches no device has to be replaced in the model as well as in the list.
    // The widescreen flag must then come from the default device, not from the lost one.
    void aMissingVideoDeviceGivesTheDefault() {
        QFETCH(QString, defaultID);
        QFETCH(bool, widescreen);
        TabWindow window;
        // The second argument names the default camera for this table row. With cam-b as the
        // default, the expected list row is 1 and the flag is true.
        window.model.SetDevices({TestDevice("cam-a", "Desk Camera", MediaType::Video),
                                 TestDevice("cam-b", "Wide Camera", MediaType::Video, true)},
                                {defaultID.toStdString()});
        window.model.cameras[0].lastVideoID = "unplugged-camera";
        auto& tab = window.Show<CameraTabViewItemView>();
        QTEST(tab.videoDropDownList()->currentIndex(), "row");
        QCOMPARE(window.model.cameras[0].lastVideoID, defaultID.toStdString());
        QCOMPARE(window.model.cameras[0].lastVideoIsWidescreen, widescreen);
        // No handler of a control ran here, as the correction happens while the tab is being
        // shown. The save therefore carries "Caller Not Set" in place of a handler's name.
        QCOMPARE(window.model.saves.back(), std::make_pair(0, std::string("Caller Not Set")));
        QCOMPARE(tab.widescreen()->isEnabled(), widescreen);
    }

    void widescreenFollowsTheDevice() {
        TabWindow window;
        StandardDevices(window.model);
        window.model.cameras[0].lastVideoID = "cam-a";
        // This flag contradicts cam-a, which is not a widescreen device. The tab must go by the
        // device and show the box cleared and disabled.
        window.model.cameras[0].lastVideoIsWidescreen = true;
        auto& tab = window.Show<CameraTabViewItemView>();
        QVERIFY(!tab.widescreen()->isEnabled());
        QVERIFY(!tab.widescreen()->isChecked());

        // Choosing a widescreen camera turns the flag on by itself, without a click on the box.
        tab.videoDropDownList()->setCurrentIndex(1);
        tab.videoInputChanged();
        QCOMPARE(window.model.cameras[0].lastVideoID, std::string("cam-b"));
        QVERIFY(window.model.cameras[0].lastVideoIsWidescreen);
        QVERIFY(tab.widescreen()->isEnabled());
        QVERIFY(tab.widescreen()->isChecked());
        QCOMPARE(window.model.saves.back().second, std::string("videoInputChanged"));

        // Going back must clear the flag again. If it stayed set, the model would hold the same
        // contradiction this test began with.
        tab.videoDropDownList()->setCurrentIndex(0);
        tab.videoInputChanged();
        QVERIFY(!window.model.cameras[0].lastVideoIsWidescreen);
        QVERIFY(!tab.widescreen()->isEnabled());
        QVERIFY(!tab.widescreen()->isChecked());
    }

    // Values outside 0 to 2 fall back to the last button, so both 5 and -1 check button 2.
    void streamKindRows_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("row");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("5 shows as RTSP") << 5 << 2;
        QTest::newRow("-1 shows as RTSP") << -1 << 2;
    }
    void streamKindRows() {
        QFETCH(int, stored);
        TabWindow window;
        // Type 1 marks a network camera, which is why the network page is expected in front below.
        window.model.cameras[0].type = 1;
        window.model.cameras[0].mjpegType = stored;
        auto& tab = window.Show<CameraTabViewItemView>();
        QTEST(tab.ipCameraType()->checkedId(), "row");
        QCOMPARE(tab.tabView()->currentWidget(), tab.ipTabViewItem());
        // Starting with 2 matters for the stored values 5 and -1. Button 2 is already checked
        // then, but a radio button still sends clicked, so the click must replace the 5 in the
        // model with 2.
        for (int row : {2, 1, 0}) {
            tab.ipCameraType()->button(row)->click();
            QCOMPARE(window.model.cameras[0].mjpegType, row);
            QCOMPARE(window.model.saves.back().second, std::string("cameraSettingChanged"));
        }
    }

    // The stored order counts from 1 and the list position from 0, so 5 gives position 4. Stored
    // values below 1 are held at position 0: -4 would otherwise give -5, which is no row.
    void sortOrder_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("position");
        QTest::newRow("0 shows the first") << 0 << 0;
        QTest::newRow("-4 shows the first") << -4 << 0;
        QTest::newRow("1 shows the first") << 1 << 0;
        QTest::newRow("5 shows the fifth") << 5 << 4;
    }
    void sortOrder() {
        QFETCH(int, stored);
        TabWindow window;
        window.model.cameras[0].sortOrderIndex = stored;
        auto& tab = window.Show<CameraTabViewItemView>();
        QTEST(tab.thumbnailSortOrderIndex()->currentIndex(), "position");
        // The way back adds the one again: position 2 is stored as 3, whatever value the camera
        // started with.
        tab.thumbnailSortOrderIndex()->setCurrentIndex(2);
        tab.cameraSettingChanged();
        QCOMPARE(window.model.cameras[0].sortOrderIndex, 3);
    }

    // A single typed character has to store the contents of all six text fields, including the
    // five that were only filled from code.
    void oneCharacterSavesEverySixFields() {
        TabWindow window(2);
        window.model.selectedCamera = 1;
        auto& tab = window.Show<CameraTabViewItemView>();
        // QLineEdit does not send textEdited for setText, so these calls fill the fields without
        // counting as typing. The address is left one letter short for the key press below.
        tab.cameraDescription()->setText("Porch");
        tab.login()->setText("someone@example.com");
        tab.password()->setText("pass word");
        tab.ipCameraLogin()->setText("admin");
        tab.ipCameraPass()->setText("camera pass");
        tab.ipCameraUrl()->setText("http://192.0.2.7/video.cg");
        // The empty check must come first, because back() may not be called on an empty list.
        // Saves made while the tab was being shown are allowed here.
        QVERIFY(window.model.saves.empty() ||
                window.model.saves.back().second != "controlTextDidChange");
        // setText leaves the cursor at the end, so the key adds its letter there and "video.cg"
        // becomes "video.cgi".
        QTest::keyClick(tab.ipCameraUrl(), Qt::Key_I);
        QCOMPARE(window.model.saves.back(), std::make_pair(1, std::string("controlTextDidChange")));
        const CameraSettings& saved = window.model.cameras[1];
        QCOMPARE(saved.description, std::string("Porch"));
        QCOMPARE(saved.login, std::string("someone@example.com"));
        QCOMPARE(saved.password, std::string("pass word"));
        QCOMPARE(saved.mjpegLogin, std::string("admin"));
        QCOMPARE(saved.mjpegPass, std::string("camera pass"));
        QCOMPARE(saved.mjpegURL, std::string("http://192.0.2.7/video.cgi"));
        // Camera 0 keeps its first description, which shows that the save went to the selected
        // camera alone.
        QCOMPARE(window.model.cameras[0].description, std::string("Camera 0"));
        QCOMPARE(tab.password()->echoMode(), QLineEdit::Password);
        QCOMPARE(tab.ipCameraPass()->echoMode(), QLineEdit::Password);
    }

    // The image is fitted inside the old frame with its proportions kept. A 1280 x 720 image takes
    // the full width, so its height is 432 * 720 / 1280 = 243.
    void resizeToFitImage_data() {
        QTest::addColumn<int>("imageWidth");
        QTest::addColumn<int>("imageHeight");
        QTest::addColumn<QRect>("frame");
        // From a 432 x 324 frame at (10, 20): centre 226 and top 20 stay.
        QTest::newRow("16:9") << 1280 << 720 << QRect(10, 20, 432, 243);
        // Here the height is the limit: 324 high gives 324 wide, and the left edge moves to 10 +
        // (432 - 324) / 2 = 64.
        QTest::newRow("1:1") << 500 << 500 << QRect(64, 20, 324, 324);
        QTest::newRow("4:3 unchanged") << 640 << 480 << QRect(10, 20, 432, 324);
        // The width is 324 * 480 / 640 = 243. Half of the spare 189 is 94.5, which puts the left
        // edge at 104.5, and the expected value is 105.
        QTest::newRow("3:4") << 480 << 640 << QRect(105, 20, 243, 324);
    }
    void resizeToFitImage() {
        QFETCH(int, imageWidth);
        QFETCH(int, imageHeight);
        // The parent must be declared before the view. Locals are destroyed in reverse order, so
        // the view goes first and takes itself off the parent, which would otherwise delete an
        // object on the stack.
        QWidget box;
        ImageView view(&box);
        view.setGeometry(10, 20, 432, 324);
        view.setImage(QImage(imageWidth, imageHeight, QImage::Format_RGB32));
        view.resizeToFitImage();
        QTEST(view.geometry(), "frame");
        // A second call has to leave the frame alone. It starts from the frame already fitted, so
        // any rounding that built up would show here as a shift or a smaller size.
        const QRect once = view.geometry();
        view.resizeToFitImage();
        QCOMPARE(view.geometry(), once);
    }

    void enabledAndRunningForms() {
        TabWindow window(2);
        StandardDevices(window.model);
        window.model.cameras[1].type = 1;
        auto& tab = window.Show<CameraTabViewItemView>();
        QCOMPARE(tab.tabView()->count(), 2);
        QCOMPARE(tab.tabView()->currentWidget(), tab.usbTabViewItem());

        // Disabled is the form the tab takes while the sources run: the page of the other camera
        // kind is taken out and the controls are locked.
        tab.setEnabled(false);
        QCOMPARE(tab.tabView()->count(), 1);
        QCOMPARE(tab.tabView()->widget(0), tab.usbTabViewItem());
        // The element type is spelled out because the controls belong to different widget classes
        // and no common type could be deduced. The class name in the message narrows down which
        // control failed.
        for (QWidget* control : std::initializer_list<QWidget*>{
                 tab.cameraDescription(), tab.login(), tab.password(), tab.videoDropDownList(),
                 tab.audioDropDownList(), tab.widescreen(), tab.ipCameraUrl(), tab.highResolution(),
                 tab.thumbnailSortOrderIndex()})
            QVERIFY2(!control->isEnabled(), qPrintable(control->metaObject()->className()));

        // The network camera selected while running: its kind replaces the other.
        window.model.selectedCamera = 1;
        tab.reloadView();
        QCOMPARE(tab.tabView()->count(), 1);
        QCOMPARE(tab.tabView()->widget(0), tab.ipTabViewItem());
        // Enabling must put the missing page back in front of the one that stayed, as the USB page
        // is expected at position 0 again.
        tab.setEnabled(true);
        QCOMPARE(tab.tabView()->count(), 2);
        QCOMPARE(tab.tabView()->widget(0), tab.usbTabViewItem());
        QVERIFY(tab.cameraDescription()->isEnabled());

        // The user picks the other kind.
        tab.tabView()->setCurrentWidget(tab.usbTabViewItem());
        // Changing the page is itself the edit. The kind is stored for camera 1 without a separate
        // handler call by the test.
        QCOMPARE(window.model.cameras[1].type, 0);
        QCOMPARE(window.model.saves.back(), std::make_pair(1, std::string("didSelectTabViewItem")));
    }

    void runningFollowsErrorsAndPreviewsOfTheSelectedCamera() {
        TabWindow window(3);
        window.model.selectedCamera = 1;
        window.model.cameras[1].type = 1;
        auto& tab = window.Show<CameraTabViewItemView>();
        tab.setEnabled(false);
        window.model.networkCameraErrors[1] = "<b>401</b> Unauthorized";
        window.model.networkCameraErrors[2] = "Other camera";
        // Camera 2 exists but is not selected, and 17 lies beyond the three cameras. Both must
        // leave the error line empty.
        window.model.Post(ReceivedNetworkCameraErrorNotification(2));
        window.model.Post(ReceivedNetworkCameraErrorNotification(17));
        // Delivery comes before the check, so an empty line means that the notices were ignored
        // and not that they were still waiting.
        window.model.DeliverPending();
        QCOMPARE(tab.ipCameraErrorMessage()->text(), QString());
        window.model.Post(ReceivedNetworkCameraErrorNotification(1));
        window.model.DeliverPending();
        QCOMPARE(tab.ipCameraErrorMessage()->text(), QString("<b>401</b> Unauthorized"));
        // With plain text the tags in a message appear as characters. QLabel's automatic format
        // would take them as markup.
        QCOMPARE(tab.ipCameraErrorMessage()->textFormat(), Qt::PlainText);

        // The two previews differ in shape, so the size checked below also tells which camera was
        // drawn.
        window.model.previews[1] = SolidPreview(320, 180, Qt::blue);
        window.model.previews[2] = SolidPreview(320, 240, Qt::red);
        window.model.Post(ReceivedVideoFrameNotification(2));
        window.model.DeliverPending();
        QVERIFY(tab.imageView()->image().isNull());
        window.model.Post(ReceivedVideoFrameNotification(1));
        window.model.DeliverPending();
        QCOMPARE(tab.imageView()->image().size(), QSize(320, 180));
        // The view is fitted to the new picture: 432 * 180 / 320 = 243.
        QCOMPARE(tab.imageView()->size(), QSize(432, 243));

        // Hidden window: no preview is drawn.
        tab.imageView()->setImage(QImage());
        // The image was cleared just before, so a picture found after this delivery could only be
        // a newly drawn one.
        window.window.hide();
        window.model.Post(ReceivedVideoFrameNotification(1));
        window.model.DeliverPending();
        QVERIFY(tab.imageView()->image().isNull());
        // Shown again before the last step, so that the missing picture there is due to the
        // stopped state and not to a hidden window.
        window.window.show();

        tab.setEnabled(true);
        window.model.Post(ReceivedVideoFrameNotification(1));
        window.model.DeliverPending();
        QVERIFY(tab.imageView()->image().isNull());  // no preview while stopped
    }

    void probingReloadsWhileRunning() {
        TabWindow window;
        window.model.cameras[0].type = 1;
        auto& tab = window.Show<CameraTabViewItemView>();
        // Written straight into the model after the tab is shown, so the field can get this
        // address only through a reload.
        window.model.cameras[0].mjpegURL = "http://192.0.2.9/cgi/jpg/image.cgi";
        window.model.Post(ProbedUrlUpdatedNotification(0));
        window.model.DeliverPending();
        QCOMPARE(tab.ipCameraUrl()->text(), QString());  // not while stopped
        tab.setEnabled(false);
        window.model.Post(ProbedUrlUpdatedNotification(0));
        window.model.DeliverPending();
        QCOMPARE(tab.ipCameraUrl()->text(), QString("http://192.0.2.9/cgi/jpg/image.cgi"));
    }

    void plugAndUnplugReloadTheListsOnlyWhileEnabled() {
        TabWindow window;
        StandardDevices(window.model);
        auto& tab = window.Show<CameraTabViewItemView>();
        QVERIFY(tab.deviceChangeNotifier()->isWatching());
        // The test does not call DeliverDeviceChanges for this change. The tab's notifier has to
        // bring it about, and the wait below keeps the event loop running until the call is
        // recorded.
        window.model.catalog().Connect(TestDevice("cam-c", "Plugged Camera", MediaType::Video));
        // The descriptor wakes the event loop, which has the model hand on the change.
        QTRY_VERIFY(!window.model.CallsAmong({"DeliverDeviceChanges"}).empty());
        window.model.DeliverPending();
        QCOMPARE(Items(tab.videoDropDownList()).size(), 3);
        QCOMPARE(Items(tab.audioDropDownList()).size(), 2);  // a video device leaves audio alone

        window.model.catalog().Disconnect("mic-a");
        // Called directly from here on, which needs no wait for the event loop.
        window.model.DeliverDeviceChanges();
        window.model.DeliverPending();
        // With the microphone gone, "No Audio" moves up to row 0 and its number changes from 2 to
        // 1.
        QCOMPARE(Items(tab.audioDropDownList()), QStringList({"1 - No Audio"}));

        tab.setEnabled(false);
        window.model.catalog().Disconnect("cam-c");
        window.model.DeliverDeviceChanges();
        window.model.DeliverPending();
        QCOMPARE(Items(tab.videoDropDownList()).size(), 3);  // not while running
        // No further notice is posted. Enabling has to read the catalogue again by itself, and
        // three cameras less cam-c leave two.
        tab.setEnabled(true);
        QCOMPARE(Items(tab.videoDropDownList()).size(), 2);
    }

    void aHiddenTabObservesNothing() {
        TabWindow window;
        auto& tab = window.Show<CameraTabViewItemView>();
        QCOMPARE(tab.observerCount(), 5u);
        // Leaving the parent view must drop all five observers in one step, or a tab that is not
        // shown would go on reacting to notices.
        tab.viewWillMoveToSuperview(false);
        QCOMPARE(tab.observerCount(), 0u);
    }
};

}  // namespace vyra::test

// The macro supplies main. The .moc file has to be included after it because a class with Q_OBJECT
// is defined in this source file and not in a header.
QTEST_MAIN(vyra::test::CameraTabTest)
#include "CameraTabTest.moc"
