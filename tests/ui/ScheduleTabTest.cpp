// The Schedule tab over a fake model: the table's texts, the editor, the
// saves with their caller tags, and how the tab follows a viewer's change
// of the same schedule.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "TestWindow.h"
#include "ui/ScheduleTabViewItemView.h"

// Drives the Schedule tab through its own widgets and compares what the table and editor show with
// what the fake model holds and which calls it logged. ScheduleWindow builds the window, fills the
// store and clears the call log, so each test that uses it starts from a known state. Changes made
// as a viewer go in through SaveAsViewer, and the tab hears of them at DeliverPending; the gap
// between the two is used to test stale rows. Declaring ScheduleItem as a metatype at global scope
// lets it be a column type in the test tables.
Q_DECLARE_METATYPE(vyra::ScheduleItem)

namespace vyra::test {
namespace {

// Passed to ShowTab, which the hidden-tab test also calls with 0 to move away from the Schedule
// tab.
constexpr int kSchedulePosition = 2;

// The flags come in the order of the table's last two columns, motion before sound and notify
// before record. Item(-1, 7, 30, false, true, true, false) therefore reads "OFF / ON" for motion
// and "ON / OFF" for sound.
ScheduleItem Item(int day, int hour, int minute, bool notifyMotion, bool recordMotion,
                  bool notifySound, bool recordSound) {
    ScheduleItem item;
    item.day = day;
    item.hour = hour;
    item.minute = minute;
    item.notifyOnMotion = notifyMotion;
    item.recordOnMotion = recordMotion;
    item.notifyOnSound = notifySound;
    item.recordOnSound = recordSound;
    return item;
}

// The window with the Schedule tab shown and camera `selected` holding
// `items` items at 00:00, 01:00, ...
struct ScheduleWindow : Window {
    // The items are written straight into the store before Launch, so the window finds them there
    // when it starts. They go to camera `selected`, which is then the one whose schedule the tab
    // shows.
    explicit ScheduleWindow(int items = 0, int cameras = 1, int selected = 0) : Window(cameras) {
        // The hour equals the item's index, so a test can tell which items are left after a
        // removal. More than 24 items would give hours that do not exist.
        for (int hour = 0; hour < items; ++hour)
            model.cameras[static_cast<size_t>(selected)].scheduleItems.push_back(
                Item(-3, hour, 0, false, false, false, false));
        Launch();
        if (selected != 0)
            SelectRow(selected);
        tab = ShowTab<ScheduleTabViewItemView>(kSchedulePosition);
        // Drops what launching, selecting and showing the tab may have logged, so that tests can
        // compare the whole list with their own actions.
        model.calls.clear();
    }
    int Rows() const { return tab->tableView()->model()->rowCount(); }
    // Reads the texts through the view's model rather than the stored items, so a table that was
    // not refreshed shows up as a difference.
    QStringList RowTexts(int row) const {
        const QAbstractItemModel* rows = tab->tableView()->model();
        QStringList texts;
        for (int column = 0; column < rows->columnCount(); ++column)
            texts << rows->data(rows->index(row, column)).toString();
        return texts;
    }
    // Gives -1 when nothing is selected, which the tests compare against directly.
    int SelectedRow() const {
        const QModelIndexList rows = tab->tableView()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }
    // Stands in for a user's pick in a list. A failed QVERIFY here returns from this helper only:
    // the test is marked as failed but its next lines still run.
    static void Choose(QComboBox* list, const QString& title) {
        const int position = list->findText(title);
        QVERIFY(position >= 0);
        list->setCurrentIndex(position);
        // Qt emits activated for a user's choice but not for setCurrentIndex, so it has to be
        // emitted by hand for slots connected to it.
        emit list->activated(position);
    }
    // A reference into the fake model. Writing through it logs no save and posts no notification,
    // so the tab does not learn of the change until it reloads.
    std::vector<ScheduleItem>& Stored(int camera = 0) {
        return model.cameras[static_cast<size_t>(camera)].scheduleItems;
    }

    ScheduleTabViewItemView* tab = nullptr;
};

}  // namespace

class ScheduleTabTest : public QObject {
    Q_OBJECT

private slots:
    void listsHoldTheirTitlesAndTags() {
        ScheduleWindow window;
        const QStringList days = {"Every Day",
                                  "Weekdays (Mon - Fri)",
                                  "Weekends (Sat & Sun)",
                                  "Sundays",
                                  "Mondays",
                                  "Tuesdays",
                                  "Wednesdays",
                                  "Thursdays",
                                  "Fridays",
                                  "Saturdays"};
        QCOMPARE(window.tab->dayStrings(), days);
        QComboBox* day = window.tab->day();
        QCOMPARE(day->count(), 10);
        for (int position = 0; position < 10; ++position) {
            QCOMPARE(day->itemText(position), days[position]);
            // The tag is the stored day value, three below the list position: "Every Day" at 0 is
            // -3, "Weekends" at 2 is -1, "Sundays" at 3 is 0 and "Saturdays" at 9 is 6.
            QCOMPARE(day->itemData(position).toInt(), position - 3);
        }
        QCOMPARE(window.tab->hour()->count(), 24);
        QCOMPARE(window.tab->hour()->itemText(9), QString("09"));
        QCOMPARE(window.tab->hour()->itemData(23).toInt(), 23);
        QCOMPARE(window.tab->minute()->count(), 60);
        QCOMPARE(window.tab->minute()->itemText(59), QString("59"));
        // With no item to show, the hour list already stands at 07, the hour a newly added item
        // gets.
        QCOMPARE(window.tab->hour()->currentText(), QString("07"));
        // Nothing selected: no editor, nothing to remove.
        QVERIFY(window.tab->itemSettingsBox()->isHidden());
        QVERIFY(!window.tab->removeItemButton()->isEnabled());
    }

    // The rows cover both named groups and single days, padding of one-digit numbers (5 becomes
    // "05"), and mixed flags that would reveal a swap of notify with record or of motion with
    // sound.
    void cellTexts_data() {
        QTest::addColumn<ScheduleItem>("item");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("Saturdays, all on")
            << Item(6, 12, 5, true, true, true, true)
            << QStringList{"Saturdays", "12:05", "ON / ON", "ON / ON"};
        QTest::newRow("weekdays, mixed")
            << Item(-2, 23, 59, true, false, false, true)
            << QStringList{"Weekdays (Mon - Fri)", "23:59", "ON / OFF", "OFF / ON"};
        QTest::newRow("Sundays at midnight, all off")
            << Item(0, 0, 0, false, false, false, false)
            << QStringList{"Sundays", "00:00", "OFF / OFF", "OFF / OFF"};
        QTest::newRow("weekends") << Item(-1, 7, 30, false, true, true, false)
                                  << QStringList{"Weekends (Sat & Sun)", "07:30", "OFF / ON",
                                                 "ON / OFF"};
    }
    void cellTexts() {
        QFETCH(ScheduleItem, item);
        Window window;
        window.model.cameras[0].scheduleItems = {item};
        window.Launch();
        auto* tab = window.ShowTab<ScheduleTabViewItemView>(kSchedulePosition);
        const QAbstractItemModel* rows = tab->tableView()->model();
        QCOMPARE(rows->rowCount(), 1);
        // The loop below reads exactly four cells, so a new column has to be added here and to
        // each row's expected texts.
        QCOMPARE(rows->columnCount(), 4);
        QStringList texts;
        for (int column = 0; column < 4; ++column)
            texts << rows->data(rows->index(0, column)).toString();
        // QTEST compares with the "texts" column of the current data row, so that column needs no
        // QFETCH.
        QTEST(texts, "texts");
    }

    void addingShowsTheDefaultItemSelected() {
        ScheduleWindow window(2);
        window.tab->addItemButton()->click();
        QCOMPARE(window.Rows(), 3);
        // The new item goes after the two existing ones, at row 2, although its 07:00 is not
        // related to their order.
        QCOMPARE(window.RowTexts(2), QStringList({"Every Day", "07:00", "ON / ON", "OFF / OFF"}));
        QCOMPARE(window.SelectedRow(), 2);
        QVERIFY(!window.tab->itemSettingsBox()->isHidden());
        QVERIFY(window.tab->removeItemButton()->isEnabled());
        QCOMPARE(window.tab->day()->currentText(), QString("Every Day"));
        QCOMPARE(window.tab->hour()->currentText(), QString("07"));
        QCOMPARE(window.tab->minute()->currentText(), QString("00"));
        QVERIFY(window.tab->notifyOnMotion()->isChecked());
        QVERIFY(window.tab->recordOnMotion()->isChecked());
        QVERIFY(!window.tab->notifyOnSound()->isChecked());
        QVERIFY(!window.tab->recordOnSound()->isChecked());
        QCOMPARE(window.Stored().size(), 3u);
        // The whole log is compared, so filling the editor with the new item must not cause a
        // second save. The caller tag comes before the changed mark.
        QCOMPARE(window.model.calls,
                 std::vector<std::string>({"SaveCamera addScheduleItem", "SetSettingsChanged"}));
    }

    void editorChangesAreStored_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<ScheduleItem>("stored");
        // Has to equal the item the test puts in the store. Each expected item below differs from
        // it in one field, so a control that also alters another field fails.
        const ScheduleItem start = Item(-3, 7, 0, true, true, false, false);
        ScheduleItem weekends = start;
        weekends.day = -1;
        ScheduleItem saturdays = start;
        saturdays.day = 6;
        ScheduleItem late = start;
        late.hour = 23;
        ScheduleItem minute = start;
        minute.minute = 59;
        ScheduleItem motion = start;
        motion.notifyOnMotion = false;
        ScheduleItem sound = start;
        sound.recordOnSound = true;
        QTest::newRow("weekends store -1") << "day"
                                           << "Weekends (Sat & Sun)" << weekends;
        QTest::newRow("Saturdays store 6") << "day"
                                           << "Saturdays" << saturdays;
        QTest::newRow("hour 23") << "hour"
                                 << "23" << late;
        QTest::newRow("minute 59") << "minute"
                                   << "59" << minute;
        // A check box needs no choice: one click flips it. Motion alerts start on and end off,
        // sound recording starts off and ends on.
        QTest::newRow("motion alerts off") << "notifyOnMotion"
                                           << "" << motion;
        QTest::newRow("sound recording on") << "recordOnSound"
                                            << "" << sound;
    }
    void editorChangesAreStored() {
        QFETCH(QString, control);
        QFETCH(QString, choice);
        QFETCH(ScheduleItem, stored);
        ScheduleWindow window(1);
        // Replaces the window's 00:00 item directly in the store, so reloadView is needed before
        // the row is selected; otherwise the editor could be filled from the old item.
        window.Stored()[0] = Item(-3, 7, 0, true, true, false, false);
        window.tab->reloadView();
        window.tab->tableView()->selectRow(0);
        window.model.calls.clear();
        const std::map<QString, QComboBox*> lists = {{"day", window.tab->day()},
                                                     {"hour", window.tab->hour()},
                                                     {"minute", window.tab->minute()}};
        const std::map<QString, QCheckBox*> boxes = {
            {"notifyOnMotion", window.tab->notifyOnMotion()},
            {"recordOnSound", window.tab->recordOnSound()}};
        // The control's name decides the action: a name among the lists picks `choice`, and
        // another name must be among the boxes, as at() throws for an unknown key.
        if (lists.count(control) != 0)
            ScheduleWindow::Choose(lists.at(control), choice);
        else
            boxes.at(control)->click();
        QCOMPARE(window.Stored().size(), 1u);
        QCOMPARE(window.Stored()[0], stored);
        QCOMPARE(window.model.calls,
                 std::vector<std::string>(
                     {"SaveCamera scheduleItemSettingChanged", "SetSettingsChanged"}));
        // The row shows the stored item and stays selected.
        QCOMPARE(window.SelectedRow(), 0);
        // Adding 3 turns the stored day back into a list position: -1 gives 2, "Weekends (Sat &
        // Sun)", and 6 gives 9, "Saturdays".
        QCOMPARE(window.RowTexts(0)[0], window.tab->dayStrings()[stored.day + 3]);
    }

    void removingDropsTheRowAndSelectsNothing() {
        ScheduleWindow window(3);
        window.tab->tableView()->selectRow(1);
        window.tab->removeItemButton()->click();
        QCOMPARE(window.Stored().size(), 2u);
        // Hours 0 and 2 remain of 0, 1 and 2, which proves that the selected middle item went and
        // not the first or last.
        QCOMPARE(window.Stored()[0].hour, 0);
        QCOMPARE(window.Stored()[1].hour, 2);
        QCOMPARE(window.Rows(), 2);
        // The selection must not slide to the neighbour that moved up into row 1, or a second
        // click would remove that one too.
        QCOMPARE(window.SelectedRow(), -1);
        QVERIFY(window.tab->itemSettingsBox()->isHidden());
        QVERIFY(!window.tab->removeItemButton()->isEnabled());
        QCOMPARE(window.model.calls,
                 std::vector<std::string>({"SaveCamera removeScheduleItem", "SetSettingsChanged"}));
    }

    // A viewer's change arrives as a save with its caller tag followed by
    // the detection-settings notification for its camera.
    void followsAViewersChange_data() {
        QTest::addColumn<int>("camera");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("hourShown");
        // The count goes from 3 to 4, so the old selection is dropped. The empty hour is not
        // compared, as no editor is shown.
        QTest::newRow("an added item reloads with nothing selected") << 0 << 4 << 4 << -1 << "";
        QTest::newRow("a changed item keeps the selection and refreshes the editor")
            << 0 << 3 << 3 << 2 << "15";
        // Camera 1 grows to 5 items while the tab, still on camera 0, keeps its 3 rows and its
        // selected 02:00 item.
        QTest::newRow("another camera's change leaves the tab alone") << 1 << 5 << 3 << 2 << "02";
    }
    void followsAViewersChange() {
        QFETCH(int, camera);
        QFETCH(int, items);
        QFETCH(QString, hourShown);
        ScheduleWindow window(3, 2);
        // Both cameras start with the same three items, so the changes below have the same effect
        // on either one.
        window.Stored(1) = window.Stored(0);
        window.tab->tableView()->selectRow(2);
        QCOMPARE(window.tab->hour()->currentText(), QString("02"));
        CameraSettings changed = window.model.cameras[static_cast<size_t>(camera)];
        // With 3 items this changes nothing; with 4 or 5 it appends copies of the 15:00 item. The
        // next line moves the third item from 02:00 to 15:00 in all cases.
        changed.scheduleItems.resize(static_cast<size_t>(items),
                                     Item(-3, 15, 0, true, false, false, false));
        changed.scheduleItems[2].hour = 15;
        window.model.SaveAsViewer(camera, changed);
        if (camera != 0) {
            // Even a change of camera 0 that came without its notification
            // is not looked at.
            window.Stored(0).pop_back();
        }
        window.model.DeliverPending();
        QTEST(window.Rows(), "rows");
        QTEST(window.SelectedRow(), "selected");
        const bool selected = window.SelectedRow() >= 0;
        QCOMPARE(window.tab->itemSettingsBox()->isHidden(), !selected);
        QCOMPARE(window.tab->removeItemButton()->isEnabled(), selected);
        if (selected) {
            QCOMPARE(window.tab->hour()->currentText(), hourShown);
            QCOMPARE(window.RowTexts(2)[1], hourShown + ":00");
        }
        // The tab saves nothing of its own when following.
        QCOMPARE(
            window.model.CallsAmong({"SaveCamera addScheduleItem", "SaveCamera removeScheduleItem",
                                     "SaveCamera scheduleItemSettingChanged"}),
            std::vector<std::string>());
    }

    void selectingAnotherCameraClearsTheSelection() {
        ScheduleWindow window(3, 2);
        // Camera 1 gets a single item, so row 1, selected for camera 0, has no counterpart once
        // the camera changes.
        window.Stored(1).push_back(Item(6, 9, 30, false, false, true, true));
        window.tab->tableView()->selectRow(1);
        window.SelectRow(1);
        QCOMPARE(window.Rows(), 1);
        QCOMPARE(window.RowTexts(0), QStringList({"Saturdays", "09:30", "OFF / OFF", "ON / ON"}));
        QCOMPARE(window.SelectedRow(), -1);
        QVERIFY(window.tab->itemSettingsBox()->isHidden());
        QVERIFY(!window.tab->removeItemButton()->isEnabled());
    }

    // The viewer's save is in the store but its notification has not come
    // yet when the user acts on the row selected before.
    void anEditAfterTheRowVanishedChangesNothing_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("remove") << "remove";
        QTest::newRow("change the day") << "day";
        QTest::newRow("switch sound alerts on") << "notifyOnSound";
    }
    void anEditAfterTheRowVanishedChangesNothing() {
        QFETCH(QString, action);
        ScheduleWindow window(3);
        window.tab->tableView()->selectRow(2);
        CameraSettings viewer = window.model.cameras[0];
        // Cuts the store to two items while the table still has row 2 selected, so the action
        // below refers to an index past the end.
        viewer.scheduleItems.resize(2);
        window.model.SaveAsViewer(0, viewer);
        window.model.calls.clear();
        if (action == "remove")
            window.tab->removeItemButton()->click();
        else if (action == "day")
            ScheduleWindow::Choose(window.tab->day(), "Fridays");
        else
            window.tab->notifyOnSound()->click();
        // An edit of a vanished row must neither save nor mark the settings as changed.
        QCOMPARE(window.model.calls, std::vector<std::string>());
        QCOMPARE(window.Stored(), viewer.scheduleItems);
        // The table has already caught up through the failed action itself, before the
        // notification. Delivering that later must leave the two rows as they are.
        QCOMPARE(window.Rows(), 2);
        QCOMPARE(window.SelectedRow(), -1);
        QVERIFY(window.tab->itemSettingsBox()->isHidden());
        window.model.DeliverPending();
        QCOMPARE(window.Rows(), 2);
    }

    // A hidden tab observes nothing; shown again, it shows what is stored.
    void aHiddenTabCatchesUpWhenShown() {
        ScheduleWindow window(2);
        QCOMPARE(window.model.SubscriberCount(kDetectionSettingsUpdatedNotification), 1u);
        window.ShowTab<QWidget>(0);
        // The count falls to zero when the tab is hidden, so the viewer's save below cannot reach
        // it and the third row has to come from showing it again.
        QCOMPARE(window.model.SubscriberCount(kDetectionSettingsUpdatedNotification), 0u);
        CameraSettings viewer = window.model.cameras[0];
        viewer.scheduleItems.push_back(Item(5, 18, 45, true, true, true, true));
        window.model.SaveAsViewer(0, viewer);
        window.model.DeliverPending();
        window.ShowTab<QWidget>(kSchedulePosition);
        QCOMPARE(window.Rows(), 3);
        QCOMPARE(window.RowTexts(2), QStringList({"Fridays", "18:45", "ON / ON", "ON / ON"}));
    }

    void theScheduleStaysEditableWhileTheSourcesRun() {
        ScheduleWindow window(1);
        // onGo toggles: this call starts the sources and the one at the end stops them.
        window.view->onGo();
        QVERIFY(window.view->isStarted());
        QVERIFY(!window.tab->isEnabled());
        // QPushButton ignores click() while disabled, so the stored count going to 2 shows that
        // the button still works although the tab reports itself as not enabled. Removal then
        // relies on the added item being selected.
        window.tab->addItemButton()->click();
        QCOMPARE(window.Stored().size(), 2u);
        window.tab->removeItemButton()->click();
        QCOMPARE(window.Stored().size(), 1u);
        window.view->onGo();
        QVERIFY(window.tab->isEnabled());
    }
};

}  // namespace vyra::test

// Runs the slots with a QApplication, which widgets need. The moc include must follow because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(vyra::test::ScheduleTabTest)
#include "ScheduleTabTest.moc"
