// The application's delegate: the launch steps (analytics session, the IP
// version report, the main view's start-up), reopening (a second launch
// brings the window to the front) and what closing the window does (the
// menu-bar notice; the application goes on running).
//
// Threads: main thread only.
#pragma once

#include <QObject>

namespace vyra {

class PreferencesModel;
class PreferencesPanel;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    // The model and the panel must outlive the delegate.
    AppDelegate(PreferencesModel& model, PreferencesPanel& panel, QObject* parent = nullptr);

    void applicationDidFinishLaunching();
    void applicationShouldHandleReopen();
    // Shows the notice; the window then closes (hides).
    bool windowShouldClose();

private:
    PreferencesModel& m_model;
    PreferencesPanel& m_panel;
};

}  // namespace vyra
