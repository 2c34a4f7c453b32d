#include "ui/CameraTableModel.h"

#include <algorithm>

#include "app/PreferencesModel.h"

namespace vyra {

CameraTableModel::CameraTableModel(PreferencesModel& model, QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_descriptions(ReadDescriptions()) {}

QStringList CameraTableModel::ReadDescriptions() const {
    // Entries past the 16 the system serves are never shown or selected.
    const int rows = std::clamp(m_model.CameraCount(), 0, PreferencesModel::kMaxCameras);
    QStringList descriptions;
    for (int row = 0; row < rows; ++row)
        descriptions.push_back(QString::fromStdString(m_model.ReadCamera(row).description));
    return descriptions;
}

void CameraTableModel::reload() {
    const QStringList fresh = ReadDescriptions();
    const int oldRows = static_cast<int>(m_descriptions.size());
    const int newRows = static_cast<int>(fresh.size());
    if (newRows > oldRows) {
        beginInsertRows(QModelIndex(), oldRows, newRows - 1);
        m_descriptions = fresh;
        endInsertRows();
    } else if (newRows < oldRows) {
        beginRemoveRows(QModelIndex(), newRows, oldRows - 1);
        m_descriptions = fresh;
        endRemoveRows();
    } else {
        m_descriptions = fresh;
    }
    if (newRows > 0)
        emit dataChanged(index(0, 0), index(newRows - 1, 0), {Qt::DisplayRole});
}

int CameraTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_descriptions.size());
}

int CameraTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant CameraTableModel::data(const QModelIndex& index, int role) const {
    // Display text is drawn as plain text by the item views; no tool tips
    // or other rich-text roles carry the outside description.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_descriptions.size())
        return {};
    return m_descriptions[index.row()];
}

QVariant CameraTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section == 0)
        return QStringLiteral("Cameras");
    return {};
}

}  // namespace vyra
