/*
 * The window's main view: it joins the toolbar, camera table, settings tabs, menus and tray item
 * to the model. The constructor only builds widgets; viewDidLoad then brings up the tray item, may
 * start the sources and begins to observe notifications. Two pieces of state steer the rest:
 * m_isStarted, which changes the titles, images and enabled controls, and the selected camera,
 * which the table passes to the model before the tabs reload from it. Toolbar, window menu and
 * tray menu all start and stop through onGo.
 */
#include "ui/VyraSourceView2.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/AboutPanel.h"
#include "ui/AdvancedTabViewItemView.h"
#include "ui/AlertPrompter.h"
#include "ui/AppImages.h"
#include "ui/BringToFront.h"
#include "ui/CameraTabViewItemView.h"
#include "ui/CameraTableModel.h"
#include "ui/CloudTabViewItemView.h"
#include "ui/DetectionTabViewItemView.h"
#include "ui/ScheduleTabViewItemView.h"
#include "ui/StatusItem.h"
#include "ui/StatusMenu.h"
#include "ui/UrlOpener.h"

namespace vyra {
namespace {

constexpr const char* kImageNameProperty = "imageName";
// Kept apart from the visible text, which changes between Start and Stop while the identifier
// stays.
constexpr const char* kIdentifierProperty = "identifier";

// tab is compared with the identifier of the checked toolbar item, so the two spellings must match
// exactly.
struct HelpPage {
    const char* tab;
    const char* page;
};

// The help page for the tab shown when Help is clicked.
constexpr HelpPage kHelpPages[] = {
    {"Camera", "ravoder/help/"},
    {"Detection", "ravoder/help/detection.php"},
    {"Schedule", "ravoder/help/detection.php#schedule"},
    {"Advanced", "ravoder/help/advanced.php"},
    {"Cloud", "ravoder/help/cloud.php"},
};

constexpr const char* kNetworkCameraHelpPage = "ravoder/mjpeg.php";

}  // namespace

VyraSourceView2::VyraSourceView2(PreferencesModel& model, AlertPrompter& prompter,
                                 UrlOpener& opener, QWidget* parent)
    : QWidget(parent), m_model(model), m_prompter(prompter), m_opener(opener) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildToolbar();
    layout->addWidget(m_toolbar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(12);
    layout->addLayout(body, 1);

    auto* cameras = new QVBoxLayout;
    cameras->setSpacing(4);
    BuildCameraTable();
    cameras->addWidget(m_camerasTableView, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(m_addCameraButton);
    buttons->addWidget(m_removeCameraButton);
    buttons->addStretch(1);
    cameras->addLayout(buttons);
    body->addLayout(cameras);

    BuildTabs();
    body->addWidget(m_mainTabView, 1);

    m_aboutPanel = new AboutPanel(this);
    connect(m_aboutPanel, &AboutPanel::homePageRequested, this, &VyraSourceView2::visitPEXA);
    // This menu exists from construction on, while the tray's own menu is made in viewDidLoad.
    m_windowMenu = new StatusMenu(*this, "VyraSource", this);
}

VyraSourceView2::~VyraSourceView2() {
    // The tray item goes before the menu it shows.
    m_statusItem.reset();
}

void VyraSourceView2::BuildToolbar() {
    m_toolbar = new QToolBar(this);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // A preferences toolbar: each item's picture above its name.
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    m_tabItems = new QActionGroup(this);
    m_tabItems->setExclusive(true);

    // The tab items must stand in the order in which BuildTabs adds the tabs, because an item's
    // position is used directly as the tab index: Schedule is 2 in both.
    const char* const identifiers[] = {"Camera", "Detection", "Schedule",
                                       "Cloud",  "Advanced",  "Help"};
    for (const char* identifier : identifiers) {
        QAction* item = m_toolbar->addAction(identifier);
        item->setProperty(kIdentifierProperty, QString(identifier));
        const QString image = QString("Toolbar") + identifier;
        item->setIcon(AppImages::Pixmap(image));
        item->setProperty(kImageNameProperty, image);
        const int position = static_cast<int>(m_toolbarItems.size());
        // Help is neither checkable nor in the exclusive group, so clicking it leaves the current
        // tab checked, and that tab chooses the help page.
        if (position != kHelpItemPosition) {
            item->setCheckable(true);
            m_tabItems->addAction(item);
        }
        connect(item, &QAction::triggered, this,
                [this, position] { onToolbarItemClicked(position); });
        m_toolbarItems.push_back(item);
    }

    // The expanding spacer pushes the Start/Stop item to the far end of the toolbar.
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    m_startStopToolbarItem = m_toolbar->addAction(StatusMenu::kStartTitle);
    m_startStopToolbarItem->setProperty(kIdentifierProperty, QString("StartStop"));
    m_startStopToolbarItem->setIcon(AppImages::Pixmap(AppImages::kToolbarStart));
    m_startStopToolbarItem->setProperty(kImageNameProperty, QString(AppImages::kToolbarStart));
    m_startStopToolbarItem->setEnabled(false);
    connect(m_startStopToolbarItem, &QAction::triggered, this, &VyraSourceView2::onGo);
    m_toolbarItems.push_back(m_startStopToolbarItem);
}

void VyraSourceView2::BuildCameraTable() {
    m_cameraTable = new CameraTableModel(m_model, this);
    m_camerasTableView = new QTableView(this);
    m_camerasTableView->setModel(m_cameraTable);
    m_camerasTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_camerasTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_camerasTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_camerasTableView->setTextElideMode(Qt::ElideRight);
    m_camerasTableView->setShowGrid(false);
    m_camerasTableView->setAlternatingRowColors(true);
    m_camerasTableView->verticalHeader()->hide();
    m_camerasTableView->horizontalHeader()->setStretchLastSection(true);
    m_camerasTableView->horizontalHeader()->setHighlightSections(false);
    m_camerasTableView->setFixedWidth(200);
    // Selected before the handler is connected, so building the table does not touch the model's
    // selected camera or the tabs, which do not exist yet.
    if (m_cameraTable->rowCount() > 0)
        m_camerasTableView->selectRow(0);
    connect(m_camerasTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &VyraSourceView2::tableViewSelectionDidChange);

    m_addCameraButton = new QPushButton("+", this);
    m_addCameraButton->setToolTip("Add a camera");
    m_removeCameraButton = new QPushButton(QString::fromUtf8("\u2212"), this);
    m_removeCameraButton->setToolTip("Remove the selected camera");
    for (QPushButton* button : {m_addCameraButton, m_removeCameraButton}) button->setFixedWidth(32);
    connect(m_addCameraButton, &QPushButton::clicked, this, &VyraSourceView2::onAddCamera);
    connect(m_removeCameraButton, &QPushButton::clicked, this, &VyraSourceView2::onRemoveCamera);
}

void VyraSourceView2::BuildTabs() {
    m_mainTabView = new QTabWidget(this);
    // The toolbar switches the tabs.
    m_mainTabView->tabBar()->hide();
    m_mainTabView->setMinimumSize(480, 360);
    // Puts each tab at the same index in both lists and in the tab widget. OnTabShown relies on
    // this when it uses the widget's index for m_tabViews; m_tabItemViews serves reloading and
    // enabling.
    auto add = [this](auto* tab) {
        m_tabViews.push_back(tab);
        m_tabItemViews.push_back(tab);
        m_mainTabView->addTab(tab, tab->objectName());
    };
    add(new CameraTabViewItemView(m_model, m_mainTabView));
    add(new DetectionTabViewItemView(m_model, m_prompter, m_opener, m_mainTabView));
    add(new ScheduleTabViewItemView(m_model, m_mainTabView));
    add(new CloudTabViewItemView(m_model, m_opener, m_mainTabView));
    add(new AdvancedTabViewItemView(m_model, m_prompter, m_opener, m_mainTabView));
    // Adding the first tab already makes it current, but that signal passes before this connection
    // exists. viewDidLoad therefore reports the first tab itself.
    connect(m_mainTabView, &QTabWidget::currentChanged, this, &VyraSourceView2::OnTabShown);
}

// To be called once the view sits in its window: the title is set on window(), which for a view
// without a parent is the view itself.
void VyraSourceView2::viewDidLoad() {
    SetTitle(kStoppedTitle);
    OnTabShown(m_mainTabView->currentIndex());
    m_model.ResetMediaState();
    m_selectedCameraTableIndex = 0;
    LoadCameraSettingsFromIndex(0);
    m_toolbarItems[0]->setChecked(true);
    updateAddRemoveCameraButtonsEnabled();

    m_statusMenu = std::make_unique<StatusMenu>(*this, QString());
    // The tray item keeps a reference to the menu, so the menu is made first.
    m_statusItem = StatusItem::statusItemWithMenu(*m_statusMenu);

    // An automatic start needs the option and a login and password for all cameras. The window is
    // then not brought to the front, and the notice is shown instead; otherwise the window comes
    // up.
    if (m_model.AllCameraLoginsAndPasswordsSet() && m_model.ReadAppOptions().autoStart) {
        onGo();
        ShowMenuBarNotice();
    } else {
        bringToFront(*window());
    }
    UpdateStartStopEnabled();
    ObserveNotifications();
}

void VyraSourceView2::ObserveNotifications() {
    m_observers.push_back(
        m_model.Subscribe(kCameraSettingsUpdatedNotification, [this](const Notification&) {
            // While running, the item reads Stop and stays enabled whatever the settings say.
            // stopCapture makes up for the skipped check.
            if (!m_isStarted)
                UpdateStartStopEnabled();
            m_cameraTable->reload();
        }));
    m_observers.push_back(m_model.Subscribe(kReceivedPongNotification, [this](const Notification&) {
        // A pong still queued when the sources stopped is not a connection.
        if (m_isStarted)
            SetTitle(kConnectedTitle);
    }));
}

// One toggle for both directions. The old frames are cleared either way, and PrepareStart runs
// only ahead of a start.
void VyraSourceView2::onGo() {
    m_model.ClearFrames();
    if (m_isStarted) {
        stopCapture();
        return;
    }
    m_model.PrepareStart();
    startCapture();
}

// Puts the whole interface into the running state before the sources start. The flag has to be
// true by then or a pong would be ignored, and the connecting title has to be set first or it
// could replace the connected one.
void VyraSourceView2::startCapture() {
    setIsStarted(true);
    m_model.ClearRouterAndProxyStatus();
    m_addCameraButton->setEnabled(false);
    m_removeCameraButton->setEnabled(false);
    SetTitle(kConnectingTitle);
    for (BaseTabViewItemView* tab : m_tabItemViews) tab->setEnabled(false);
    logAnalytics();
    UpdateStartStopEnabled();
    m_model.StartSources();
}

// The flag falls before the sources are stopped, so a pong delivered from then on no longer
// changes the title. The buttons and tabs come back according to the current camera count and
// settings.
void VyraSourceView2::stopCapture() {
    setIsStarted(false);
    updateAddRemoveCameraButtonsEnabled();
    SetTitle(kStoppedTitle);
    for (BaseTabViewItemView* tab : m_tabItemViews) tab->setEnabled(true);
    // Settings saved while running (by a viewer) decide Start again now.
    UpdateStartStopEnabled();
    m_model.StopSources();
}

void VyraSourceView2::logAnalytics() {
    m_model.LogStartAnalytics();
}

void VyraSourceView2::onAddCamera() {
    const std::optional<int> added = m_model.AddCamera();
    if (!added)
        return;
    // The new row has to be in the table before it can be selected. Selecting it then makes it the
    // model's camera and reloads the tabs.
    m_cameraTable->reload();
    SelectTableRow(*added);
    updateAddRemoveCameraButtonsEnabled();
}

// Removes the selected camera and moves to the one above it: with row 2 of three removed, row 1 is
// selected, and the selection handler loads it. Nothing changes when the model refuses the
// removal.
void VyraSourceView2::onRemoveCamera() {
    const int removed = m_selectedCameraTableIndex;
    if (!m_model.RemoveCamera(removed))
        return;
    m_selectedCameraTableIndex = -1;
    if (removed > 0) {
        // Row removed - 1 exists in both the old and the new table, so it can be selected before
        // the reload.
        SelectTableRow(removed - 1);
    } else {
        // Row 0 was selected and stays so, which emits no signal. The index is put back and the
        // tabs are reloaded by hand, so that they show the camera that now has index 0.
        m_selectedCameraTableIndex = removed;
        LoadCameraSettingsFromIndex(removed);
    }
    m_cameraTable->reload();
    updateAddRemoveCameraButtonsEnabled();
}

// The last camera cannot be removed, and none can be added at the limit. This ignores the running
// state, so it is meant for the stopped state; startCapture disables both buttons itself.
void VyraSourceView2::updateAddRemoveCameraButtonsEnabled() {
    const int count = m_model.CameraCount();
    m_addCameraButton->setEnabled(count < PreferencesModel::kMaxCameras);
    m_removeCameraButton->setEnabled(count > 1);
}

void VyraSourceView2::tableViewSelectionDidChange() {
    const QModelIndexList rows = m_camerasTableView->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        // The table always has one row selected: take the nearest one back.
        const int count = m_cameraTable->rowCount();
        // The old index is brought into range: 3 with three rows left gives row 2, and -1 gives
        // row 0. selectRow enters this handler again with a row, and that inner call does the
        // loading. An empty table is skipped because the clamp would have an upper bound below its
        // lower one.
        if (count > 0)
            SelectTableRow(std::clamp(m_selectedCameraTableIndex, 0, count - 1));
        return;
    }
    m_selectedCameraTableIndex = rows.front().row();
    // Must come before the reload, since the tabs ask the model which camera is selected.
    m_model.SetSelectedCamera(m_selectedCameraTableIndex);
    LoadCameraSettingsFromIndex(m_selectedCameraTableIndex);
}

void VyraSourceView2::SelectTableRow(int row) {
    m_camerasTableView->selectRow(row);
}

void VyraSourceView2::LoadCameraSettingsFromIndex(int) {
    // The tabs read the selected camera from the live state.
    for (BaseTabViewItemView* tab : m_tabItemViews) tab->reloadView();
}

// Tells the tab being left before the one being shown, so the old one can stop following changes
// first. A repeated position is ignored, which keeps a tab from being told twice that it appeared.
// Positions outside the list, such as -1 for no tab, reach no view.
void VyraSourceView2::OnTabShown(int position) {
    if (position == m_shownTab)
        return;
    if (m_shownTab >= 0 && m_shownTab < static_cast<int>(m_tabViews.size()))
        m_tabViews[static_cast<size_t>(m_shownTab)]->viewWillMoveToSuperview(false);
    m_shownTab = position;
    if (position >= 0 && position < static_cast<int>(m_tabViews.size()))
        m_tabViews[static_cast<size_t>(position)]->viewWillMoveToSuperview(true);
}

QString VyraSourceView2::selectedToolbarItemIdentifier() const {
    const QAction* checked = m_tabItems->checkedAction();
    return checked ? checked->property(kIdentifierProperty).toString() : QString();
}

// Help opens the page of the checked tab and switches nothing; a tab without an entry in
// kHelpPages opens no page. Any other position switches the tab, and the tab widget's signal then
// leads to OnTabShown.
void VyraSourceView2::onToolbarItemClicked(int position) {
    if (position == kHelpItemPosition) {
        const QString tab = selectedToolbarItemIdentifier();
        m_model.LogSelectedHelp(tab.toStdString());
        for (const HelpPage& help : kHelpPages) {
            if (tab == help.tab) {
                OpenWebPage(help.page);
                break;
            }
        }
        return;
    }
    // Logged on each click, even on the tab already shown, for which the tab widget emits no
    // change.
    m_model.LogSelectedTab(position);
    m_mainTabView->setCurrentIndex(position);
}

void VyraSourceView2::visitPEXA() {
    OpenWebPage("");
}

void VyraSourceView2::onHelp() {
    OpenWebPage(kNetworkCameraHelpPage);
}

void VyraSourceView2::OpenWebPage(const std::string& page) {
    // Strict parsing makes a malformed address an invalid QUrl instead of repairing it, and the
    // opener hands on only http and https addresses.
    m_opener.Open(QUrl(QString::fromStdString(m_model.WebPageUrl(page)), QUrl::StrictMode));
}

// Changes the flag and everything that displays it, but starts and stops nothing. The menu items
// are found by their text, so the title has to be one of the two that startStopMenuItem looks for,
// or the next call would not find them.
void VyraSourceView2::setIsStarted(bool started) {
    m_isStarted = started;
    const char* title = started ? StatusMenu::kStopTitle : StatusMenu::kStartTitle;
    m_startStopToolbarItem->setText(title);
    for (StatusMenu* menu : StatusMenus()) {
        if (QAction* item = menu->startStopMenuItem())
            item->setText(title);
    }
    const char* image = started ? AppImages::kToolbarStop : AppImages::kToolbarStart;
    m_startStopToolbarItem->setIcon(AppImages::Pixmap(image));
    m_startStopToolbarItem->setProperty(kImageNameProperty, QString(image));
    // There is no tray item before viewDidLoad has made it.
    if (m_statusItem)
        m_statusItem->setImageRunning(started);
}

// Start depends on the model's consent, but Stop is offered whenever the sources run, so settings
// that become incomplete meanwhile cannot block stopping.
void VyraSourceView2::UpdateStartStopEnabled() {
    const bool enabled = m_isStarted || m_model.StartAllowed();
    m_startStopToolbarItem->setEnabled(enabled);
    for (StatusMenu* menu : StatusMenus()) {
        if (QAction* item = menu->startStopMenuItem())
            item->setEnabled(enabled);
    }
}

// Collects the menus that must change together; the tray's is left out until viewDidLoad creates
// it.
std::vector<StatusMenu*> VyraSourceView2::StatusMenus() const {
    std::vector<StatusMenu*> menus{m_windowMenu};
    if (m_statusMenu)
        menus.push_back(m_statusMenu.get());
    return menus;
}

void VyraSourceView2::SetTitle(const char* title) {
    window()->setWindowTitle(title);
}

// Shown after an automatic start until the user picks the first button. Any other result leaves
// the option alone, so the notice returns at the next automatic start.
void VyraSourceView2::ShowMenuBarNotice() {
    PreferencesModel::AppOptions options = m_model.ReadAppOptions();
    if (options.skipMenuBarNotice)
        return;
    Alert notice;
    notice.style = Alert::Style::Informational;
    notice.message = kNoticeMessage;
    notice.informativeText = kNoticeText;
    notice.icon = AppImages::Pixmap(AppImages::kMenuBarAlert);
    // The order matters: RunModal's result is read as a button index, and 0 stands for kNoticeOk.
    notice.buttons = {kNoticeOk, kNoticeRemind};
    if (m_prompter.RunModal(notice) != 0)
        return;
    options.skipMenuBarNotice = true;
    m_model.SaveAppOptions(options);
}

void VyraSourceView2::menuAbout() {
    bringToFront(*m_aboutPanel);
}

void VyraSourceView2::menuCheckForUpdates() {
    // The pointer becomes null when the view is destroyed, so a result that arrives later is
    // dropped instead of reaching a dead object.
    QPointer<VyraSourceView2> self(this);
    m_model.CheckForUpdates([self](const PreferencesModel::UpdateCheckResult& result) {
        if (self)
            self->ShowUpdateResult(result);
    });
}

// The first two outcomes show their own alert and return. Only a failure leaves the switch and
// gets the warning with the error text.
void VyraSourceView2::ShowUpdateResult(const PreferencesModel::UpdateCheckResult& result) {
    using Status = PreferencesModel::UpdateCheckResult::Status;
    Alert alert;
    alert.icon = AppImages::Pixmap(AppImages::kApplicationIcon);
    switch (result.status) {
        case Status::UpToDate:
            alert.message = "VyraSource Pro Is Up to Date";
            alert.informativeText = "You have the newest version.";
            alert.buttons = {"OK"};
            m_prompter.RunModal(alert);
            return;
        case Status::Available: {
            alert.message = "A New Version Is Available";
            alert.informativeText =
                QString("Version %1 is available.").arg(QString::fromStdString(result.version));
            alert.buttons = {"Open Download Page", "Later"};
            // Index 0 is the download button; any other result leaves the page unopened.
            if (m_prompter.RunModal(alert) == 0)
                m_opener.Open(QUrl(QString::fromStdString(result.downloadUrl), QUrl::StrictMode));
            return;
        }
        case Status::Failed:
            break;
    }
    alert.style = Alert::Style::Warning;
    alert.message = "Could Not Check For Updates";
    alert.informativeText = QString::fromStdString(result.error);
    alert.buttons = {"OK"};
    m_prompter.RunModal(alert);
}

void VyraSourceView2::menuPreferences() {
    bringToFront(*window());
}

void VyraSourceView2::menuStartStop() {
    // The same toggle as the toolbar item, so the menu's title and its effect both follow
    // m_isStarted.
    onGo();
}

void VyraSourceView2::menuQuit() {
    // Only asks: the view stops no sources here, and whoever is connected to the signal carries
    // out the quit.
    emit quitRequested();
}

}  // namespace vyra
