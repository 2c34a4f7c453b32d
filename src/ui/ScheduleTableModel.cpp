/*
 * Serves a private copy of the schedule items to the table view as display text, one row per item.
 * New items come in through setItems, which either refreshes the texts in place or resets the
 * model, and that choice decides whether the view keeps its selection.
 */
#include "ui/ScheduleTableModel.h"

#include <utility>

namespace vyra {
namespace {

QString OnOff(bool on) {
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// Notify comes first and record second, in the order the column headers name them.
QString Pair(bool first, bool second) {
    return QStringLiteral("%1 / %2").arg(OnOff(first), OnOff(second));
}

constexpr const char* kHeaders[ScheduleTableModel::kColumnCount] = {
    "Day", "Time", "Motion\nNotify / Record", "Sound\nNotify / Record"};

}  // namespace

ScheduleTableModel::ScheduleTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Going from two items to three resets the model and returns false. Three to three keeps the rows,
// even if their contents moved.
bool ScheduleTableModel::setItems(std::vector<ScheduleItem> items) {
    if (items.size() != m_items.size()) {
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
        return false;
    }
    // No reset is needed since the row count is unchanged, but the view must be told to repaint.
    // With no items there is no last row to name, so the signal is skipped.
    m_items = std::move(items);
    if (!m_items.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1), {Qt::DisplayRole});
    return true;
}

QString ScheduleTableModel::CellText(const ScheduleItem& item, int column) {
    switch (column) {
        // Maps the Day value to its place in kDayChoices: -3 gives position 0, "Every Day", and 6
        // gives 9, "Saturdays".
        case 0: {
            // Stored items are in range; a day outside it shows nothing.
            const int position = item.day + 3;
            if (position < 0 || position >= static_cast<int>(kDayChoices.size()))
                return {};
            return QString::fromUtf8(kDayChoices[static_cast<size_t>(position)].title);
        }
        case 1:
            return QString::asprintf("%02d:%02d", item.hour, item.minute);
        case 2:
            return Pair(item.notifyOnMotion, item.recordOnMotion);
        case 3:
            return Pair(item.notifyOnSound, item.recordOnSound);
        default:
            return {};
    }
}

int ScheduleTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

int ScheduleTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ScheduleTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return CellText(m_items[static_cast<size_t>(index.row())], index.column());
}

QVariant ScheduleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 &&
        section < kColumnCount)
        return QString::fromUtf8(kHeaders[section]);
    return {};
}

}  // namespace vyra
