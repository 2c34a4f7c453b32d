// What the preferences tabs share while they are empty frames: the tab
// protocol with its enabled flag, and a reload on coming into view. Each tab
// derives from it until it gets controls of its own.
//
// Threads: main thread only.
#pragma once

#include "ui/BaseNotificationObserverView.h"
#include "ui/BaseTabViewItemView.h"

namespace vyra {

class EmptyTabViewItemView : public BaseNotificationObserverView, public BaseTabViewItemView {
    Q_OBJECT

public:
    // identifier: the tab's toolbar identifier ("Camera", ...).
    EmptyTabViewItemView(PreferencesModel& model, const QString& identifier,
                         QWidget* parent = nullptr);

    void viewWillMoveToSuperview(bool intoSuperview) override;

    void reloadView() override;
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }

    // How often reloadView ran, for tests of the main view.
    int reloadCount() const { return m_reloadCount; }

private:
    bool m_enabled = true;
    int m_reloadCount = 0;
};

}  // namespace vyra
