/*
 * Shows the selected camera's schedule as a table with an editor below it, and writes each user
 * edit straight back through the model. Every edit takes the same path: read the camera's whole
 * settings, change one item, save, then read the stored items again into the table, so the rows
 * show what was stored and not what was asked for. The table's row number doubles as the index
 * into the stored items, which holds only while both have the same count, so each path compares
 * the counts before using a row. Selection changes drive the editor, and changes stored elsewhere
 * arrive through a notification while the tab is shown.
 */
#include "ui/ScheduleTabViewItemView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/ScheduleTableModel.h"

namespace vyra {
namespace {

// Adds 0 to last inclusive, so 23 gives the 24 entries "00" to "23". The text is padded to two
// digits, while the plain number is kept as item data, which SelectTag and the edit handler use.
void FillNumbers(QComboBox& list, int last) {
    for (int value = 0; value <= last; ++value)
        list.addItem(QString::asprintf("%02d", value), value);
}

// Finds the entry by its data and not its position. A tag that is not in the list gives index -1,
// which leaves the list with no current entry.
void SelectTag(QComboBox& list, int tag) {
    list.setCurrentIndex(list.findData(tag));
}

}  // namespace

ScheduleTabViewItemView::ScheduleTabViewItemView(PreferencesModel& model, QWidget* parent)
    : BaseNotificationObserverView(model, parent) {
    setObjectName("Schedule");
    for (const ScheduleTableModel::DayChoice& choice : ScheduleTableModel::kDayChoices)
        m_dayStrings.push_back(QString::fromUtf8(choice.title));

    auto* layout = new QVBoxLayout(this);
    // Also makes the add and remove buttons that the row below the table takes, so it has to come
    // before they are laid out.
    BuildTable();
    layout->addWidget(m_tableView, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(m_addItemButton);
    buttons->addWidget(m_removeItemButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    BuildItemSettingsBox();
    layout->addWidget(m_itemSettingsBox);

    setEnabled(true);
    // Last, because it touches the table, the remove button and every editor widget, which the two
    // build steps create.
    reloadTable();
}

ScheduleTabViewItemView::~ScheduleTabViewItemView() = default;

void ScheduleTabViewItemView::BuildTable() {
    m_items = new ScheduleTableModel(this);
    m_tableView = new QTableView(this);
    m_tableView->setModel(m_items);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    m_tableView->setAlternatingRowColors(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setHighlightSections(false);
    m_tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // setModel gives the view a new selection model, so this connection has to come after it. A
    // model set later would need connecting again.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ScheduleTabViewItemView::updateItemSettingsBox);

    m_addItemButton = new QPushButton("+", this);
    m_addItemButton->setToolTip("Add a schedule item");
    m_removeItemButton = new QPushButton(QString::fromUtf8("\u2212"), this);
    m_removeItemButton->setToolTip("Remove the selected schedule item");
    for (QPushButton* button : {m_addItemButton, m_removeItemButton}) button->setFixedWidth(32);
    connect(m_addItemButton, &QPushButton::clicked, this,
            &ScheduleTabViewItemView::addScheduleItem);
    connect(m_removeItemButton, &QPushButton::clicked, this,
            &ScheduleTabViewItemView::removeScheduleItem);
}

// Builds the editor once. Selecting another row only refills these widgets, and the box is hidden
// while no row is selected.
void ScheduleTabViewItemView::BuildItemSettingsBox() {
    m_itemSettingsBox = new QGroupBox("Schedule Item", this);
    auto* form = new QFormLayout(m_itemSettingsBox);

    m_day = new QComboBox(m_itemSettingsBox);
    for (const ScheduleTableModel::DayChoice& choice : ScheduleTableModel::kDayChoices)
        m_day->addItem(QString::fromUtf8(choice.title), choice.day);
    form->addRow("Day:", m_day);

    m_hour = new QComboBox(m_itemSettingsBox);
    FillNumbers(*m_hour, 23);
    // The minute list stays on its first entry, so before any item is loaded the editor stands at
    // 07:00.
    SelectTag(*m_hour, kPreselectedHour);
    m_minute = new QComboBox(m_itemSettingsBox);
    FillNumbers(*m_minute, 59);
    auto* time = new QHBoxLayout;
    time->addWidget(m_hour);
    time->addWidget(new QLabel(":", m_itemSettingsBox));
    time->addWidget(m_minute);
    time->addStretch(1);
    form->addRow("Time:", time);

    m_notifyOnMotion = new QCheckBox("Notify on motion", m_itemSettingsBox);
    m_recordOnMotion = new QCheckBox("Record on motion", m_itemSettingsBox);
    m_notifyOnSound = new QCheckBox("Notify on sound", m_itemSettingsBox);
    m_recordOnSound = new QCheckBox("Record on sound", m_itemSettingsBox);
    auto* switches = new QGridLayout;
    switches->addWidget(m_notifyOnMotion, 0, 0);
    switches->addWidget(m_recordOnMotion, 0, 1);
    switches->addWidget(m_notifyOnSound, 1, 0);
    switches->addWidget(m_recordOnSound, 1, 1);
    form->addRow("Switch:", switches);

    // User actions only: the editor's own updates change nothing stored.
    for (QComboBox* list : {m_day, m_hour, m_minute})
        connect(list, &QComboBox::activated, this,
                &ScheduleTabViewItemView::scheduleItemSettingChanged);
    for (QCheckBox* box : {m_notifyOnMotion, m_recordOnMotion, m_notifyOnSound, m_recordOnSound})
        connect(box, &QCheckBox::clicked, this,
                &ScheduleTabViewItemView::scheduleItemSettingChanged);
}

void ScheduleTabViewItemView::viewWillMoveToSuperview(bool intoSuperview) {
    BaseNotificationObserverView::viewWillMoveToSuperview(intoSuperview);
    if (!intoSuperview)
        return;
    // Updates for other cameras, and those that carry no camera index, are ignored: the table
    // holds the items of the selected camera alone.
    addObserver(kDetectionSettingsUpdatedNotification, [this](const Notification& notification) {
        const std::optional<int> camera = NotificationCameraIndex(notification);
        if (camera && *camera == selectedCameraIndex())
            FollowStoredSchedule();
    });
    // Changes made while the tab was not shown were not followed.
    FollowStoredSchedule();
}

int ScheduleTabViewItemView::selectedCameraIndex() const {
    return model().SelectedCamera();
}

// Single selection of whole rows means the list has one entry at most, so its front is the answer.
int ScheduleTabViewItemView::SelectedRow() const {
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// The selection is cleared explicitly because setItems keeps it when the new schedule happens to
// have as many items as the old one, for example after switching between two cameras with three
// items each.
void ScheduleTabViewItemView::reloadTable() {
    m_tableView->clearSelection();
    m_removeItemButton->setEnabled(false);
    m_items->setItems(model().ReadCamera(selectedCameraIndex()).scheduleItems);
    // Called directly because selectionChanged cannot be relied on here: nothing may have been
    // selected before, and a model reset drops the selection without that signal.
    updateItemSettingsBox();
}

// With row 1 selected and three rows shown, three stored items keep row 1 and refresh its values,
// while four or two make the table reload with nothing selected. Only counts are compared, so a
// row is identified by its position.
void ScheduleTabViewItemView::FollowStoredSchedule() {
    std::vector<ScheduleItem> stored = model().ReadCamera(selectedCameraIndex()).scheduleItems;
    if (stored.size() != m_items->items().size()) {
        reloadTable();
        return;
    }
    // The counts are equal here, so the rows stay and no selection signal follows. The editor has
    // to be refreshed by hand.
    m_items->setItems(std::move(stored));
    updateItemSettingsBox();
}

// Copies the selected item into the editor, or hides the editor and disables removal when there is
// none. The hidden widgets keep their last values, so they mean something only while a row is
// selected.
void ScheduleTabViewItemView::updateItemSettingsBox() {
    const int row = SelectedRow();
    const bool selected = row >= 0 && row < static_cast<int>(m_items->items().size());
    if (selected) {
        const ScheduleItem& item = m_items->items()[static_cast<size_t>(row)];
        // Setting an index or a check mark from code emits neither activated nor clicked, the
        // signals the edit handler listens to. Filling the editor therefore does not start a save.
        SelectTag(*m_day, item.day);
        SelectTag(*m_hour, item.hour);
        SelectTag(*m_minute, item.minute);
        m_notifyOnMotion->setChecked(item.notifyOnMotion);
        m_recordOnMotion->setChecked(item.recordOnMotion);
        m_notifyOnSound->setChecked(item.notifyOnSound);
        m_recordOnSound->setChecked(item.recordOnSound);
    }
    m_itemSettingsBox->setVisible(selected);
    m_removeItemButton->setEnabled(selected);
}

// Common first step of removing and changing an item. On true, row is a valid index into
// settings.scheduleItems, because the table and the store have the same count. With nothing
// selected it returns before reading the store, and settings stays as the caller passed it.
bool ScheduleTabViewItemView::ReadSelectedRow(int& camera, CameraSettings& settings, int& row) {
    row = SelectedRow();
    camera = selectedCameraIndex();
    if (row < 0)
        return false;
    settings = model().ReadCamera(camera);
    // A viewer changed the number of items since the table was loaded: the
    // row may now be another item, or none.
    if (settings.scheduleItems.size() != m_items->items().size()) {
        // Also clears the selection, so the user has to pick a row from the fresh table before
        // editing again.
        reloadTable();
        return false;
    }
    return true;
}

// The changed mark is set only after a successful save. A failed save is not reported to the
// callers, which read the store again and so show the old values.
void ScheduleTabViewItemView::SaveSchedule(int camera, const CameraSettings& settings,
                                           const char* callerTag) {
    if (model().SaveCamera(camera, settings, callerTag))
        model().SetSettingsChanged(camera);
}

// Needs no selected row and so no count check: it adds to settings read just before. Selecting the
// last row then fills the editor through selectionChanged.
void ScheduleTabViewItemView::addScheduleItem() {
    const int camera = selectedCameraIndex();
    CameraSettings settings = model().ReadCamera(camera);
    settings.AddDefaultScheduleItem();
    SaveSchedule(camera, settings, "addScheduleItem");
    // Reads the store instead of using the local copy, so a save that failed or altered the items
    // does not leave a row that is not stored.
    m_items->setItems(model().ReadCamera(camera).scheduleItems);
    const int rows = m_items->rowCount();
    if (rows > 0)
        m_tableView->selectRow(rows - 1);
    else
        updateItemSettingsBox();
}

// Removes the item at the selected row and leaves nothing selected, so a second click cannot take
// the item that moved up into its place.
void ScheduleTabViewItemView::removeScheduleItem() {
    int camera = 0;
    int row = 0;
    CameraSettings settings;
    if (!ReadSelectedRow(camera, settings, row))
        return;
    settings.scheduleItems.erase(settings.scheduleItems.begin() + row);
    SaveSchedule(camera, settings, "removeScheduleItem");
    reloadTable();
}

// Handles all seven editor widgets and writes all seven values, whichever one the user touched.
// The values of the others come from the last refill of the editor.
void ScheduleTabViewItemView::scheduleItemSettingChanged() {
    int camera = 0;
    int row = 0;
    CameraSettings settings;
    if (!ReadSelectedRow(camera, settings, row))
        return;
    ScheduleItem& item = settings.scheduleItems[static_cast<size_t>(row)];
    // The data is the Day value and not the list position: "Sundays" is the fourth entry but
    // stores 0.
    item.day = m_day->currentData().toInt();
    item.hour = m_hour->currentData().toInt();
    item.minute = m_minute->currentData().toInt();
    item.notifyOnMotion = m_notifyOnMotion->isChecked();
    item.recordOnMotion = m_recordOnMotion->isChecked();
    item.notifyOnSound = m_notifyOnSound->isChecked();
    item.recordOnSound = m_recordOnSound->isChecked();
    SaveSchedule(camera, settings, "scheduleItemSettingChanged");
    // A reset (the save dropped an item) leaves nothing selected.
    if (!m_items->setItems(model().ReadCamera(camera).scheduleItems))
        updateItemSettingsBox();
}

}  // namespace vyra
