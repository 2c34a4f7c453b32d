// Watches the model's device-change descriptor on the Qt event loop and has
// the model hand on the plug and unplug notifications whenever it is
// readable. Does nothing when the model has no descriptor.
//
// Threads: main thread only.
#pragma once

#include <QObject>

#include "app/PreferencesModel.h"

class QSocketNotifier;

namespace vyra {

class DeviceChangeNotifier final : public QObject {
    Q_OBJECT

public:
    // The model must outlive the notifier.
    explicit DeviceChangeNotifier(PreferencesModel& model, QObject* parent = nullptr);

    bool isWatching() const { return m_notifier != nullptr; }

private:
    PreferencesModel& m_model;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace vyra
