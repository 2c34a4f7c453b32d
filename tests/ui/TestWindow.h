// The application window over a fake model, loaded as at launch, for the
// window's and the tabs' tests.
#pragma once

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTableView>
#include <memory>

#include "FakePreferencesModel.h"
#include "TestPrompter.h"
#include "ui/AppDelegate.h"
#include "ui/PreferencesPanel.h"
#include "ui/StatusMenu.h"
#include "ui/VyraSourceView2.h"

namespace vyra::test {

struct Window {
    explicit Window(int cameras = 1, bool autoStart = false, bool skipNotice = false)
        : model(cameras) {
        model.options.autoStart = autoStart;
        model.options.skipMenuBarNotice = skipNotice;
    }
    void Launch() {
        view = new VyraSourceView2(model, prompter, opener);
        panel = std::make_unique<PreferencesPanel>(view);
        delegate = std::make_unique<AppDelegate>(model, *panel);
        delegate->applicationDidFinishLaunching();
    }
    QAction* MenuStartStop() const { return view->statusMenu()->startStopMenuItem(); }
    int TableRows() const { return view->camerasTableView()->model()->rowCount(); }
    QString RowText(int row) const {
        const QAbstractItemModel* rows = view->camerasTableView()->model();
        return rows->data(rows->index(row, 0)).toString();
    }
    void SelectRow(int row) const { view->camerasTableView()->selectRow(row); }
    // Shows the tab at its toolbar position and returns it.
    template <typename Tab>
    Tab* ShowTab(int position) const {
        view->toolbarItems()[static_cast<size_t>(position)]->trigger();
        return qobject_cast<Tab*>(view->mainTabView()->widget(position));
    }

    FakePreferencesModel model;
    TestPrompter prompter;
    RecordingOpener opener;
    VyraSourceView2* view = nullptr;
    std::unique_ptr<PreferencesPanel> panel;
    std::unique_ptr<AppDelegate> delegate;
};

}  // namespace vyra::test
