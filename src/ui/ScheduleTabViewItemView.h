// The Schedule tab of the preferences window: the weekly schedule of the
// selected camera as a table, an editor for the selected item, and add and
// remove buttons. Every change is saved at once with its caller tag and
// marks the camera's settings as changed, so its viewers learn the new
// schedule. A viewer may change the same schedule; while the tab is shown
// it follows: with the same number of items the selection stays and the
// editor is refreshed, with another number the table reloads with nothing
// selected. An edit first checks the selected row against the stored
// schedule by the same rule, so it never lands on an item that moved.
// Editing stays allowed while the sources run.
//
// Threads: main thread only.
#pragma once

#include <QStringList>

#include "ui/BaseNotificationObserverView.h"
#include "ui/BaseTabViewItemView.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QTableView;

namespace vyra {

class ScheduleTableModel;

class ScheduleTabViewItemView final : public BaseNotificationObserverView,
                                      public BaseTabViewItemView {
    Q_OBJECT

public:
    static constexpr int kPreselectedHour = 7;

    // The model must outlive the view.
    explicit ScheduleTabViewItemView(PreferencesModel& model, QWidget* parent = nullptr);
    ~ScheduleTabViewItemView() override;

    void viewWillMoveToSuperview(bool intoSuperview) override;

    void reloadView() override { reloadTable(); }
    bool isEnabled() const override { return m_enabled; }
    // Only stores the flag: the schedule stays editable while the sources run.
    void setEnabled(bool enabled) override { m_enabled = enabled; }

    int selectedCameraIndex() const;
    // Nothing selected, remove disabled, the camera's items read again.
    void reloadTable();
    // The editor shows the selected item; hidden with nothing selected.
    void updateItemSettingsBox();

    void addScheduleItem();
    void removeScheduleItem();
    void scheduleItemSettingChanged();

    // The interface elements, for tests and screenshots.
    QTableView* tableView() const { return m_tableView; }
    QGroupBox* itemSettingsBox() const { return m_itemSettingsBox; }
    QComboBox* day() const { return m_day; }
    QComboBox* hour() const { return m_hour; }
    QComboBox* minute() const { return m_minute; }
    QCheckBox* notifyOnMotion() const { return m_notifyOnMotion; }
    QCheckBox* recordOnMotion() const { return m_recordOnMotion; }
    QCheckBox* notifyOnSound() const { return m_notifyOnSound; }
    QCheckBox* recordOnSound() const { return m_recordOnSound; }
    QPushButton* addItemButton() const { return m_addItemButton; }
    QPushButton* removeItemButton() const { return m_removeItemButton; }
    const QStringList& dayStrings() const { return m_dayStrings; }

private:
    void BuildTable();
    void BuildItemSettingsBox();
    // The selected row, or -1.
    int SelectedRow() const;
    // The camera's stored items by the row-count rule: the same count
    // refreshes the rows and the editor, another count reloads the table.
    void FollowStoredSchedule();
    // Reads the selected camera's settings for an edit of the selected row.
    // False, after reloading the table, when nothing is selected or the
    // stored schedule no longer has the rows the table shows.
    bool ReadSelectedRow(int& camera, CameraSettings& settings, int& row);
    // Saves an edited schedule and, once stored, tells the camera's network
    // thread that its viewers must learn it.
    void SaveSchedule(int camera, const CameraSettings& settings, const char* callerTag);

    bool m_enabled = true;
    QStringList m_dayStrings;

    ScheduleTableModel* m_items = nullptr;
    QTableView* m_tableView = nullptr;
    QGroupBox* m_itemSettingsBox = nullptr;
    QComboBox* m_day = nullptr;
    QComboBox* m_hour = nullptr;
    QComboBox* m_minute = nullptr;
    QCheckBox* m_notifyOnMotion = nullptr;
    QCheckBox* m_recordOnMotion = nullptr;
    QCheckBox* m_notifyOnSound = nullptr;
    QCheckBox* m_recordOnSound = nullptr;
    QPushButton* m_addItemButton = nullptr;
    QPushButton* m_removeItemButton = nullptr;
};

}  // namespace vyra
