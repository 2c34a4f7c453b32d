#include "ui/QtMainQueueBinding.h"

#include <QSocketNotifier>

namespace vyra {

QtMainQueueBinding::QtMainQueueBinding(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &QtMainQueueBinding::Serve);
    if (m_waker.Descriptor() < 0)
        return;
    m_notifier = new QSocketNotifier(m_waker.Descriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QtMainQueueBinding::Serve);
}

QtMainQueueBinding::~QtMainQueueBinding() = default;

void QtMainQueueBinding::Serve() {
    m_waker.Serve();
    // Timers scheduled meanwhile woke the descriptor again, so the deadline
    // read here is never later than the one the queue holds.
    if (const auto wait = m_waker.TimeUntilNextTimer())
        m_timer.start(*wait);
    else
        m_timer.stop();
}

}  // namespace vyra
