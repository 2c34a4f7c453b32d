// The rows of the Schedule tab's table: one per schedule item of the
// selected camera, in stored order, with the day, the time and the two
// "ON / OFF" pairs. The items are a copy taken at the last reload, so the
// table's row count is the count it was last given, whatever the store
// holds meanwhile.
//
// Threads: main thread only.
#pragma once

#include <QAbstractTableModel>
#include <array>
#include <vector>

#include "app/PreferencesModel.h"

namespace vyra {

class ScheduleTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The day choices in list order, each with the Day value it stands for;
    // a Day's title is at position Day + 3.
    struct DayChoice {
        const char* title;
        int day;
    };
    static constexpr std::array<DayChoice, 10> kDayChoices = {{
        {"Every Day", -3},
        {"Weekdays (Mon - Fri)", -2},
        {"Weekends (Sat & Sun)", -1},
        {"Sundays", 0},
        {"Mondays", 1},
        {"Tuesdays", 2},
        {"Wednesdays", 3},
        {"Thursdays", 4},
        {"Fridays", 5},
        {"Saturdays", 6},
    }};
    static constexpr int kColumnCount = 4;

    explicit ScheduleTableModel(QObject* parent = nullptr);

    // Takes the items. With the same count the rows stay (and so does the
    // view's selection) and only their texts change; otherwise the table is
    // reset and the view selects nothing. True when the rows stayed.
    bool setItems(std::vector<ScheduleItem> items);
    const std::vector<ScheduleItem>& items() const { return m_items; }

    // The text of one cell; column by identifier, empty for any other.
    static QString CellText(const ScheduleItem& item, int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<ScheduleItem> m_items;
};

}  // namespace vyra
