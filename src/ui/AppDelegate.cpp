/*
 * Turns launch, reopen and close events into calls on the model and the panel, with no state
 * beyond the two references.
 */
#include "ui/AppDelegate.h"

#include "app/PreferencesModel.h"
#include "ui/BringToFront.h"
#include "ui/PreferencesPanel.h"
#include "ui/VyraSourceView2.h"

namespace vyra {

AppDelegate::AppDelegate(PreferencesModel& model, PreferencesPanel& panel, QObject* parent)
    : QObject(parent), m_model(model), m_panel(panel) {}

void AppDelegate::applicationDidFinishLaunching() {
    m_model.StartAnalyticsSession();
    // The callback captures this, so the panel must not call it once the delegate is gone.
    m_panel.setShouldClose([this] { return windowShouldClose(); });
    m_model.CheckIPVersionAvailability();
    m_panel.contentView().viewDidLoad();
}

void AppDelegate::applicationShouldHandleReopen() {
    bringToFront(m_panel);
}

bool AppDelegate::windowShouldClose() {
    m_panel.contentView().ShowMenuBarNotice();
    return true;
}

}  // namespace vyra
