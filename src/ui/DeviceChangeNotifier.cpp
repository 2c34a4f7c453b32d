/*
 * Ties the model's descriptor to a socket notifier once, at construction, so a descriptor the
 * model gains later is not watched.
 */
#include "ui/DeviceChangeNotifier.h"

#include <QSocketNotifier>

namespace vyra {

DeviceChangeNotifier::DeviceChangeNotifier(PreferencesModel& model, QObject* parent)
    : QObject(parent), m_model(model) {
    const int descriptor = m_model.DeviceChangeDescriptor();
    // A negative descriptor leaves m_notifier null, so isWatching() reports false.
    if (descriptor < 0)
        return;
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this,
            [this] { m_model.DeliverDeviceChanges(); });
}

}  // namespace vyra
