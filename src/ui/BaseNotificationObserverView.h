// The base of the preferences tabs: keeps the observer tokens a tab
// registers while it is shown, and drops them all when the tab leaves the
// window's view, so a tab that is not shown observes nothing.
//
// Threads: main thread only.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/PreferencesModel.h"

namespace vyra {

class BaseNotificationObserverView : public QWidget {
    Q_OBJECT

public:
    // The model must outlive the view.
    explicit BaseNotificationObserverView(PreferencesModel& model, QWidget* parent = nullptr);
    ~BaseNotificationObserverView() override;

    // Called as the tab comes into the window's view (true) and as it leaves
    // it (false); leaving removes every registered observer.
    virtual void viewWillMoveToSuperview(bool intoSuperview);

    size_t observerCount() const { return m_notificationObservers.size(); }

    // The camera a notification names, when it names one of the cameras
    // served (0 to 15); nullopt otherwise, so the tabs ignore it.
    static std::optional<int> NotifiedCameraIndex(const Notification& notification);

protected:
    // Registers an observer on the main thread for as long as the tab is shown.
    void addObserver(const std::string& name, PreferencesModel::NotificationCallback callback);
    PreferencesModel& model() const { return m_model; }

private:
    PreferencesModel& m_model;
    std::vector<ObserverToken> m_notificationObservers;
};

}  // namespace vyra
