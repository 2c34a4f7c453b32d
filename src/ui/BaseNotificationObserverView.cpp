#include "ui/BaseNotificationObserverView.h"

#include <utility>

namespace vyra {

BaseNotificationObserverView::BaseNotificationObserverView(PreferencesModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {}

BaseNotificationObserverView::~BaseNotificationObserverView() = default;

void BaseNotificationObserverView::viewWillMoveToSuperview(bool intoSuperview) {
    if (!intoSuperview)
        m_notificationObservers.clear();
}

std::optional<int> BaseNotificationObserverView::NotifiedCameraIndex(
    const Notification& notification) {
    const std::optional<int> index = NotificationCameraIndex(notification);
    if (!index || *index < 0 || *index >= PreferencesModel::kMaxCameras)
        return std::nullopt;
    return index;
}

void BaseNotificationObserverView::addObserver(const std::string& name,
                                               PreferencesModel::NotificationCallback callback) {
    m_notificationObservers.push_back(m_model.Subscribe(name, std::move(callback)));
}

}  // namespace vyra
