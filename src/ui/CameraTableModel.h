// The rows of the camera table: one per camera the sources serve (at most
// 16), showing its description as plain text. Reload keeps the rows that
// stay, so the table's selection survives a settings save.
//
// Threads: main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

namespace vyra {

class PreferencesModel;

class CameraTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The model must outlive the table model.
    explicit CameraTableModel(PreferencesModel& model, QObject* parent = nullptr);

    // Reads the descriptions again; rows are added or removed at the end.
    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QStringList ReadDescriptions() const;

    PreferencesModel& m_model;
    QStringList m_descriptions;
};

}  // namespace vyra
