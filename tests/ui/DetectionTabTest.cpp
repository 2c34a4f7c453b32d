// The Detection tab and its zone editor over a fake model, with pixel checks
// of an offscreen render of the editor.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include "TabTestSupport.h"
#include "ui/DetectionLight.h"
#include "ui/DetectionTabViewItemView.h"
#include "ui/MyImageView.h"
#include "ui/Stepper.h"

namespace vyra::test {
namespace {

using Saves = std::vector<std::pair<int, std::string>>;

// The centre of a cell of an N x N grid over a 432 x 324 view without image.
QPoint CellCentre(int n, int row, int column) {
    // The empty picture size stands for a view without an image, so the cells divide the whole 432
    // x 324. For n = 4 a cell is 108 x 81, and row 1, column 2 has its centre at (270, 121.5),
    // which toPoint rounds to (270, 122). A view showing a letterboxed picture needs CellRect with
    // that picture's size instead.
    const QRectF cell = MyImageView::CellRect(QSizeF(432, 324), QSize(), n, row, column);
    return cell.center().toPoint();
}

// The red channel must lead both others by more than 40, so plain grey, with its equal channels,
// fails at any brightness. A pixel of (160, 100, 100) passes because 160 exceeds 140.
bool Reddish(QRgb pixel) {
    return qRed(pixel) > qGreen(pixel) + 40 && qRed(pixel) > qBlue(pixel) + 40;
}

// The grey of 100 used for the pictures stays far below 200, so a hit comes from something painted
// over the picture.
bool NearWhite(QRgb pixel) {
    return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

// Whether some pixel within radius of at is near-white.
bool NearWhiteAround(const QImage& image, QPoint at, int radius = 1) {
    // With the default radius this looks at 3 x 3 pixels, which absorbs rounding and antialiasing
    // of a thin line. The caller must keep the point at least radius pixels inside the image,
    // since QImage::pixel gives no defined result outside it.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (NearWhite(image.pixel(at.x() + dx, at.y() + dy)))
                return true;
    return false;
}

// A zone editor of 432 x 324 showing a picture, rendered offscreen.
struct Editor {
    // The motion switch, grid size and grids go both to camera 0 of the model and, through
    // setZones, to the view. The drawing tests look at the pixels, while the click test reads its
    // result back from the model, so the two must start out equal.
    explicit Editor(QSize picture, bool detectMotion, int gridSize,
                    std::vector<MotionZoneGrid> grids = {})
        : view(model) {
        model.cameras[0].detectMotion = detectMotion;
        model.cameras[0].motionDetectionZoneGridSize = gridSize;
        model.cameras[0].motionDetectionZoneGrids = grids;
        // The expected pixel positions in the tests are worked out for exactly this size.
        view.resize(432, 324);
        // An empty size skips setImage and leaves the editor without a picture.
        if (!picture.isEmpty())
            view.setImage(ImageView::FromPreview(
                SolidPreview(picture.width(), picture.height(), QColor(100, 100, 100))));
        // There is no tab here to pass the settings on, so the view is given its zones directly.
        view.setZones(detectMotion, gridSize, grids);
    }
    // QWidget::grab paints the widget without it being shown on a screen.
    QImage Render() { return view.grab().toImage(); }

    // The model must stay declared before the view: members are constructed in this order, and the
    // view's constructor is handed the model. Destruction runs in reverse, so the view goes first.
    FakePreferencesModel model;
    MyImageView view;
};

}  // namespace

// Qt Test runs the private slots one by one, and a slot ending in _data supplies the rows for the
// slot of the same name without the ending. The class has no fields, so nothing carries over: a
// test builds its own TabWindow or Editor, or calls the static geometry functions. The usual
// pattern is to fill the fake model, show the tab, act on its widgets, then compare the model's
// cameras, saves and settingsChanged.
class DetectionTabTest : public QObject {
    Q_OBJECT

private slots:
    // 999 and 1000 sit on either side of the change of unit. Gigabytes count 1000 megabytes and
    // show two decimals, so 2500 becomes 2.50 GB.
    void folderLimitLabels_data() {
        QTest::addColumn<int>("megabytes");
        QTest::addColumn<QString>("label");
        QTest::newRow("500") << 500 << "Limit : 500 MB";
        QTest::newRow("999") << 999 << "Limit : 999 MB";
        QTest::newRow("1000") << 1000 << "Limit : 1.00 GB";
        QTest::newRow("2500") << 2500 << "Limit : 2.50 GB";
    }
    void folderLimitLabels() {
        QFETCH(int, megabytes);
        TabWindow window;
        // Settings are written before Show so that the tab loads them. As detectionNotifications
        // checks, a later write to the model does not reach the slider without a notification.
        window.model.cameras[0].motionEventsFolderLimit = megabytes;
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        QTEST(tab.eventFolderLimitLabel()->text(), "label");
        // The stepper keeps counting in megabytes even where the label has changed to gigabytes.
        QCOMPARE(tab.eventFolderLimitStepper()->value(), megabytes);
    }

    // The sign of the stored size carries the on/off state and its magnitude the size. So -3 means
    // zones off with 3 x 3 remembered, and switching on turns it into 3 without losing the size.
    void switchingZonesOnKeepsTheGridSize() {
        TabWindow window(2);
        // Using the second of two cameras catches code that would always write to index 0.
        window.model.selectedCamera = 1;
        window.model.cameras[1].motionDetectionZoneGridSize = -3;
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        QVERIFY(!tab.enableDetectionZones()->isChecked());
        QCOMPARE(tab.detectionZonesGridSizeLabel()->text(), QString("Grid : 3x3"));
        // isHidden reports the widget's own hidden state, whereas isVisible would also depend on
        // whether the parents are shown.
        QVERIFY(tab.detectionZonesBox()->isHidden());
        tab.enableDetectionZones()->click();
        QCOMPARE(window.model.cameras[1].motionDetectionZoneGridSize, 3);
        // Comparing the whole list also proves that loading the tab saved nothing and that one
        // click saves once.
        QCOMPARE(window.model.saves, Saves({{1, "Caller Not Set"}}));
        QCOMPARE(window.model.settingsChanged, std::vector<int>({1}));
        QVERIFY(!tab.detectionZonesBox()->isHidden());
        // The stepper, and the switch off again, keep the size's sign rule.
        tab.detectionZonesGridSizeStepper()->stepUp();
        QCOMPARE(window.model.cameras[1].motionDetectionZoneGridSize, 4);
        tab.enableDetectionZones()->click();
        QCOMPARE(window.model.cameras[1].motionDetectionZoneGridSize, -4);
        // One entry each for the switch on, the step and the switch off. A widget update that
        // echoed back as another edit would add entries here.
        QCOMPARE(window.model.settingsChanged, std::vector<int>({1, 1, 1}));
    }

    void hiddenRules_data() {
        QTest::addColumn<QString>("flag");
        QTest::newRow("DetectMotion") << "DetectMotion";
        QTest::newRow("NotifyOnMotion") << "NotifyOnMotion";
        QTest::newRow("RecordOnMotion") << "RecordOnMotion";
        QTest::newRow("DetectSound") << "DetectSound";
        QTest::newRow("NotifyOnSound") << "NotifyOnSound";
        QTest::newRow("RecordOnSound") << "RecordOnSound";
    }
    void hiddenRules() {
        QFETCH(QString, flag);
        TabWindow window;
        CameraSettings& s = window.model.cameras[0];
        // All six flags start on, so the click in each row turns one off and its dependent widgets
        // can be seen to disappear.
        s.detectMotion = s.notifyOnMotion = s.recordOnMotion = true;
        s.detectSound = s.notifyOnSound = s.recordOnSound = true;
        // The two thresholds differ, so a label wired to the wrong field would show the wrong
        // number.
        s.motionNotificationThreshold = 3;
        s.soundRecordingThreshold = 4;
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        QCOMPARE(tab.motionNotificationThresholdLabel()->text(),
                 QString("Notification Threshold : 3"));
        QCOMPARE(tab.recordOnSoundMinimumLabel()->text(), QString("Record Minimum : 4"));
        // Each flag maps to its check box and the widgets that follow it. The two detection
        // switches hide a whole box, the other four a stepper and its label. The map holds
        // pointers into the tab and so can be built only after Show.
        const std::map<QString, std::pair<QCheckBox*, std::vector<QWidget*>>> rules = {
            {"DetectMotion", {tab.enableMotionDetection(), {tab.motionDetectionBox()}}},
            {"NotifyOnMotion",
             {tab.sendMotionNotifications(),
              {tab.motionNotificationThresholdStepper(), tab.motionNotificationThresholdLabel()}}},
            {"RecordOnMotion",
             {tab.recordOnMotion(),
              {tab.recordOnMotionMinimumStepper(), tab.recordOnMotionMinimumLabel()}}},
            {"DetectSound", {tab.enableSoundDetection(), {tab.soundDetectionBox()}}},
            {"NotifyOnSound",
             {tab.sendSoundNotifications(),
              {tab.soundNotificationThresholdStepper(), tab.soundNotificationThresholdLabel()}}},
            {"RecordOnSound",
             {tab.recordOnSound(),
              {tab.recordOnSoundMinimumStepper(), tab.recordOnSoundMinimumLabel()}}},
        };
        // at() throws on a row name missing from the map, so a new row needs an entry above.
        const auto& [box, hidden] = rules.at(flag);
        for (QWidget* widget : hidden) QVERIFY(!widget->isHidden());
        box->click();
        for (QWidget* widget : hidden) QVERIFY(widget->isHidden());
        // Checked between the two clicks, so exactly one change has been reported for camera 0 so
        // far.
        QCOMPARE(window.model.settingsChanged, std::vector<int>({0}));
        box->click();
        for (QWidget* widget : hidden) QVERIFY(!widget->isHidden());
    }

    void slidersAndSteppersAreStored() {
        TabWindow window;
        window.model.cameras[0].notifyOnMotion = true;
        window.model.cameras[0].detectSound = true;
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        // The two sliders have different ranges. The 77 set on the sound slider below would be
        // clamped to 56 on the motion slider.
        QCOMPARE(tab.motionSensitivity()->maximum(), 56);
        QCOMPARE(tab.soundSensitivity()->maximum(), 100);
        tab.motionSensitivity()->setValue(40);
        tab.soundSensitivity()->setValue(77);
        tab.motionNotificationThresholdStepper()->stepUp();
        tab.eventFolderLimitStepper()->setValue(2500);
        const CameraSettings& s = window.model.cameras[0];
        QCOMPARE(s.motionDetectionSensitivity, 40);
        QCOMPARE(s.soundDetectionSensitivity, 77);
        // One step up gives 2, so the threshold started from 1.
        QCOMPARE(s.motionNotificationThreshold, 2);
        QCOMPARE(s.motionEventsFolderLimit, 2500);
        QCOMPARE(tab.motionNotificationThresholdLabel()->text(),
                 QString("Notification Threshold : 2"));
        QCOMPARE(tab.eventFolderLimitLabel()->text(), QString("Limit : 2.50 GB"));
        // Four edits give four saves and four change reports, which shows that refreshing the
        // labels does not save again.
        QCOMPARE(window.model.settingsChanged.size(), 4u);
        QCOMPARE(window.model.saves.size(), 4u);
    }

    void aClickTogglesOneCell_data() {
        QTest::addColumn<bool>("entryStored");
        QTest::addColumn<QString>("firstTag");
        // The caller tag tells two paths apart: "mouseDown 2" when the click has to add an entry
        // for the current size, "mouseDown 1" when it edits an existing one.
        QTest::newRow("no entry for the size") << false << "mouseDown 2";
        QTest::newRow("an entry for the size") << true << "mouseDown 1";
    }
    void aClickTogglesOneCell() {
        QFETCH(bool, entryStored);
        QFETCH(QString, firstTag);
        TabWindow window;
        // The reference stays good through the clicks because SaveCamera assigns to an existing
        // camera in place, and no camera is added that could move the vector's elements.
        CameraSettings& s = window.model.cameras[0];
        s.motionDetectionZoneGridSize = 4;
        // The entry for size 3 is a bystander: toggling a cell of the 4 x 4 grid must leave it as
        // it is.
        s.motionDetectionZoneGrids = {{3, {1, 2}}};
        if (entryStored)
            s.motionDetectionZoneGrids.push_back({4, {1, 9}});
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        // CellCentre assumes this size, so a different one would send the clicks to other cells.
        QCOMPARE(tab.imageView()->size(), QSize(432, 324));
        // Cells are numbered row by row from 0, so row 1, column 2 of four columns is 1 * 4 + 2 =
        // 6.
        const QPoint cell6 = CellCentre(4, 1, 2);
        QTest::mouseClick(tab.imageView(), Qt::LeftButton, {}, cell6);
        // In the row with {1, 9} stored, the 6 must land between them: the list is kept in
        // ascending order.
        const std::vector<int32_t> with6 =
            entryStored ? std::vector<int32_t>{1, 6, 9} : std::vector<int32_t>{6};
        QCOMPARE(s.motionDetectionZoneGrids.back().gridSize, 4);
        QCOMPARE(s.motionDetectionZoneGrids.back().disabledZones, with6);
        QCOMPARE(s.motionDetectionZoneGrids.front(), (MotionZoneGrid{3, {1, 2}}));
        QCOMPARE(window.model.saves.back().second, firstTag.toStdString());
        QTest::mouseClick(tab.imageView(), Qt::LeftButton, {}, cell6);
        // Where 6 was the sole cell, the entry stays with an empty list. Were it removed, back()
        // would be the size 3 entry and the comparison would fail.
        const std::vector<int32_t> without6 =
            entryStored ? std::vector<int32_t>{1, 9} : std::vector<int32_t>{};
        QCOMPARE(s.motionDetectionZoneGrids.back().disabledZones, without6);
        // Both rows expect this tag now, since the first click left an entry for size 4 behind.
        QCOMPARE(window.model.saves.back().second, std::string("mouseDown 1"));
        QCOMPARE(window.model.settingsChanged, std::vector<int>({0, 0}));
    }

    // Sizes outside 2..16 draw no grid, and clicks and buttons change nothing.
    void gridSizesOutsideTheRangeEditNothing_data() {
        QTest::addColumn<int>("gridSize");
        // A negative size is the switched-off state, 1 and 17 lie just outside the range, and the
        // square of 100000 is ten billion, more than a 32-bit int can hold.
        QTest::newRow("zones off") << -3;
        QTest::newRow("1") << 1;
        QTest::newRow("17") << 17;
        QTest::newRow("huge") << 100000;
    }
    void gridSizesOutsideTheRangeEditNothing() {
        QFETCH(int, gridSize);
        TabWindow window;
        window.model.cameras[0].motionDetectionZoneGridSize = gridSize;
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        QTest::mouseClick(tab.imageView(), Qt::LeftButton, {}, QPoint(10, 10));
        // Called directly with both values, so neither direction may create an entry, save or
        // report a change.
        tab.enableDisableAllDetectionZones(true);
        tab.enableDisableAllDetectionZones(false);
        QVERIFY(window.model.saves.empty());
        QVERIFY(window.model.settingsChanged.empty());
        QVERIFY(window.model.cameras[0].motionDetectionZoneGrids.empty());
        const QImage shown = tab.imageView()->grab().toImage();
        QVERIFY(!Reddish(shown.pixel(10, 10)));
    }

    // Both buttons touch just the entry for the current size. For size 3, disabling lists cells 0
    // to 8, and enabling empties that list but keeps the entry. The entry for size 5 must come
    // through unchanged.
    void allZonesButtons() {
        TabWindow window;
        window.model.cameras[0].motionDetectionZoneGridSize = 3;
        window.model.cameras[0].motionDetectionZoneGrids = {{3, {4}}, {5, {0}}};
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        tab.disableAllDetectionZonesButton()->click();
        const std::vector<MotionZoneGrid> all = {{3, {0, 1, 2, 3, 4, 5, 6, 7, 8}}, {5, {0}}};
        QCOMPARE(window.model.cameras[0].motionDetectionZoneGrids, all);
        tab.enableAllDetectionZonesButton()->click();
        const std::vector<MotionZoneGrid> none = {{3, {}}, {5, {0}}};
        QCOMPARE(window.model.cameras[0].motionDetectionZoneGrids, none);
        QCOMPARE(window.model.saves, Saves({{0, "enableDisableAllDetectionZones"},
                                            {0, "enableDisableAllDetectionZones"}}));
        QCOMPARE(window.model.settingsChanged, std::vector<int>({0, 0}));

        // A size without an entry gets one.
        window.model.cameras[0].motionDetectionZoneGridSize = 2;
        // The size was written to the model without a notification, so the click has to read it
        // there and not from what Show loaded. The new entry goes to the end, with cells 0 to 3
        // for 2 x 2.
        tab.disableAllDetectionZonesButton()->click();
        QCOMPARE(window.model.cameras[0].motionDetectionZoneGrids.back(),
                 (MotionZoneGrid{2, {0, 1, 2, 3}}));
    }

    void detectionNotifications() {
        TabWindow window(3);
        window.model.selectedCamera = 1;
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        window.model.cameras[1].motionDetectionSensitivity = 11;
        window.model.cameras[2].motionDetectionSensitivity = 22;
        // Neither 2 nor -1 is the selected camera, so the slider has to keep its 28, although the
        // model already holds 11 for camera 1.
        window.model.Post(DetectionSettingsUpdatedNotification(2));
        window.model.Post(DetectionSettingsUpdatedNotification(-1));
        window.model.DeliverPending();
        QCOMPARE(tab.motionSensitivity()->value(), 28);
        window.model.Post(DetectionSettingsUpdatedNotification(1));
        window.model.DeliverPending();
        QCOMPARE(tab.motionSensitivity()->value(), 11);
        // Moving a QSlider from code emits valueChanged just as a user's drag does. A refresh that
        // let this through would write the settings back, and it would show up here.
        QVERIFY(window.model.saves.empty());

        window.model.Post(MotionDetectedNotification(true));
        window.model.Post(SoundDetectedNotification(true));
        window.model.DeliverPending();
        QCOMPARE(tab.motionDetectedLight()->value(), 1);
        QCOMPARE(tab.soundDetectedLight()->value(), 1);
        // Only motion is reported as over, so the sound light must stay lit: the lights work
        // independently.
        window.model.Post(MotionDetectedNotification(false));
        window.model.DeliverPending();
        QCOMPARE(tab.motionDetectedLight()->value(), 0);
        QCOMPARE(tab.soundDetectedLight()->value(), 1);
        // Enabling the tab also puts out a light whose ending was never reported.
        tab.setEnabled(true);
        QCOMPARE(tab.soundDetectedLight()->value(), 0);
    }

    void previewWhileRunningOnly() {
        TabWindow window(2);
        window.model.previews[0] = SolidPreview(640, 360, Qt::gray);
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        // The frame is for the selected camera and has a preview waiting, yet the tab is still
        // enabled and must ignore it.
        window.model.Post(ReceivedVideoFrameNotification(0));
        window.model.DeliverPending();
        QVERIFY(tab.imageView()->image().isNull());
        tab.setEnabled(false);
        // Now the tab is in its running state, but the frame belongs to the camera that is not
        // selected.
        window.model.Post(ReceivedVideoFrameNotification(1));
        window.model.DeliverPending();
        QVERIFY(tab.imageView()->image().isNull());
        window.model.Post(ReceivedVideoFrameNotification(0));
        window.model.DeliverPending();
        QCOMPARE(tab.imageView()->image().size(), QSize(640, 360));
        // The view keeps its width and takes the picture's proportions: 432 * 360 / 640 = 243.
        QCOMPARE(tab.imageView()->size(), QSize(432, 243));
        // Settings changed while running still reach the camera.
        tab.enableMotionDetection()->click();
        QCOMPARE(window.model.settingsChanged, std::vector<int>({0}));
        // Enabling the tab again must drop the last picture as well.
        tab.setEnabled(true);
        QVERIFY(tab.imageView()->image().isNull());
    }

    void eventsFolder() {
        TabWindow window(2);
        window.model.selectedCamera = 1;
        window.model.cameras[1].motionEventsFolder = "/videos/events";
        window.model.folderProblems["/read-only"] = "Permission denied";
        auto& tab = window.Show<DetectionTabViewItemView>(window.prompter, window.opener);
        tab.viewEventsFolderButton()->click();
        // The folder opened is the camera's own path below the events folder, not the bare
        // "/videos/events".
        QCOMPARE(window.opener.openedFolders,
                 std::vector<QString>({QString::fromStdString(window.model.EventsFolderPath(1))}));

        // Answers for the three clicks below, in turn: a folder the model refuses, an empty string
        // for a cancelled dialog, and one that is accepted.
        window.prompter.folders = {"/read-only", "", "/videos/other"};
        tab.changeEventsFolderButton()->click();
        // The dialog was offered the current folder as its starting point.
        QCOMPARE(window.prompter.folderRequests.back().second, QString("/videos/events"));
        QCOMPARE(window.model.cameras[1].motionEventsFolder, std::string("/videos/events"));
        QCOMPARE(window.prompter.shown.size(), 1u);
        QCOMPARE(window.prompter.shown[0].message,
                 QString(DetectionTabViewItemView::kFolderRefusedMessage));
        // The reason given by EventsFolderProblem has to reach the user along with the fixed
        // message.
        QVERIFY(window.prompter.shown[0].informativeText.contains("Permission denied"));
        QVERIFY(window.model.saves.empty());

        tab.changeEventsFolderButton()->click();  // cancelled
        QVERIFY(window.model.saves.empty());
        tab.changeEventsFolderButton()->click();
        QCOMPARE(window.model.cameras[1].motionEventsFolder, std::string("/videos/other"));
        // The accepted folder is the sole save of the three attempts.
        QCOMPARE(window.model.saves, Saves({{1, "onChangeMotionEventsFolder"}}));
    }

    // Pixel checks of the editor drawn offscreen.
    void aWideImageLetterboxesTheGrid() {
        Editor editor(QSize(640, 360), true, 4, {{4, {0}}});
        const QImage shown = editor.Render();
        // This also shows that the image has one pixel per widget unit, which the coordinates
        // below rely on.
        QCOMPARE(shown.size(), QSize(432, 324));
        // The image is 243 lines high from line 40.5: the bands show no grid.
        for (int y : {5, 38, 286, 318})
            for (int x : {30, 200, 400}) {
                QVERIFY2(!Reddish(shown.pixel(x, y)), qPrintable(QString("%1,%2").arg(x).arg(y)));
                QVERIFY2(!NearWhite(shown.pixel(x, y)), qPrintable(QString("%1,%2").arg(x).arg(y)));
            }
        // Cells in force are red over the picture, in every row.
        for (int y : {50, 120, 180, 275}) QVERIFY(Reddish(shown.pixel(300, y)));
        // Cell 0 (columns 0..108, lines 40.5..101.25) is crossed, not filled.
        const QRectF cell0 = MyImageView::CellRect(QSizeF(432, 324), QSize(640, 360), 4, 0, 0);
        QCOMPARE(cell0, QRectF(0, 40.5, 108, 60.75));
        QVERIFY(NearWhiteAround(shown, cell0.center().toPoint()));
        // The line runs from the cell's top left corner and falls 60.75 over 108 columns. At x =
        // 20 it is at 40.5 + 11.25 = 51.75, within one pixel of this point.
        QVERIFY(NearWhiteAround(shown, QPoint(20, 40 + 11)));  // on the diagonal
        // At x = 30 that line is near y = 57, so this pixel should show the bare picture.
        const QRgb inside = shown.pixel(30, 85);
        QVERIFY(!Reddish(inside));
        // The margin of 12 around the picture's grey of 100 leaves room for rounding in conversion
        // and scaling.
        QVERIFY(qAbs(qRed(inside) - 100) < 12);
    }

    void noGridWithoutMotionDetectionButClicksStillToggle() {
        Editor editor(QSize(640, 480), false, 4);
        const QImage shown = editor.Render();
        // The steps of 37 and 41 spread 99 samples over the entire view.
        for (int y = 5; y < 324; y += 37)
            for (int x = 5; x < 432; x += 41) QVERIFY(!Reddish(shown.pixel(x, y)));
        // CellCentre assumes no picture, which works here because 640 x 480 has the same 4:3 shape
        // as the view and leaves no bands. Row 3, column 3 is cell 15.
        QTest::mouseClick(&editor.view, Qt::LeftButton, {}, CellCentre(4, 3, 3));
        QCOMPARE(editor.model.cameras[0].motionDetectionZoneGrids,
                 std::vector<MotionZoneGrid>({{4, {15}}}));
        QCOMPARE(editor.model.saves.back().second, std::string("mouseDown 2"));
    }

    void cellGeometryFollowsTheLetterbox() {
        // Half-open cells: a point on a shared edge belongs to the lower-right cell.
        const QSizeF view(432, 324);
        // The point is the corner shared by cells 0, 1, 4 and 5. Column 108 / 108 = 1 and row 81 /
        // 81 = 1 give 1 * 4 + 1 = 5.
        QCOMPARE(MyImageView::CellAt(view, QSize(), 4, QPointF(108, 81)), std::optional<int>(5));
        QCOMPARE(MyImageView::CellAt(view, QSize(), 4, QPointF(431.9, 323.9)),
                 std::optional<int>(15));
        // x = 432 is the right edge itself and already outside, while 431.9 above still falls in
        // the last column.
        QCOMPARE(MyImageView::CellAt(view, QSize(), 4, QPointF(432, 10)), std::nullopt);
        QCOMPARE(MyImageView::CellAt(view, QSize(1280, 720), 4, QPointF(10, 20)), std::nullopt);
        QCOMPARE(MyImageView::CellAt(view, QSize(1280, 720), 4, QPointF(10, 45)),
                 std::optional<int>(0));
        // Cells are 27 x 15.1875 here. 431 / 27 and (283 - 40.5) / 15.1875 both round down to 15,
        // and 15 * 16 + 15 = 255, the last cell of the largest grid.
        QCOMPARE(MyImageView::CellAt(view, QSize(1280, 720), 16, QPointF(431, 283)),
                 std::optional<int>(255));
    }
};

}  // namespace vyra::test

// QTEST_MAIN creates the QApplication that widgets need. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(vyra::test::DetectionTabTest)
#include "DetectionTabTest.moc"
