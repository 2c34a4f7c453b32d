// The content of the preferences window: the toolbar that switches the five
// tabs (Camera, Detection, Schedule, Cloud, Advanced), opens help and starts
// or stops the sources; the camera table (at most 16 rows, exactly one
// selected) with its add and remove buttons; the window titles; the status
// menu and tray item; auto-start at launch; the menu-bar notice; and the
// hand-off to the sources through the model.
//
// Threads: main thread only. The rest of the system reaches it only through
// the model's notifications, which arrive on the main thread.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "app/PreferencesModel.h"
#include "ui/PXMenuDelegate.h"

class QAction;
class QActionGroup;
class QPushButton;
class QTabWidget;
class QTableView;
class QToolBar;

namespace vyra {

class AboutPanel;
class AlertPrompter;
class BaseNotificationObserverView;
class BaseTabViewItemView;
class CameraTableModel;
class StatusItem;
class StatusMenu;
class UrlOpener;

class VyraSourceView2 : public QWidget, public PXMenuDelegate {
    Q_OBJECT

public:
    static constexpr const char* kStoppedTitle = "VyraSource Pro Preferences";
    static constexpr const char* kConnectingTitle = "VyraSource Pro Preferences - Connecting ...";
    static constexpr const char* kConnectedTitle =
        "VyraSource Pro Preferences - Connected to Server";
    // Toolbar positions: the five tabs, then Help, then Start/Stop.
    static constexpr int kHelpItemPosition = 5;
    static constexpr int kStartStopItemPosition = 6;
    static constexpr const char* kNoticeMessage = "VyraSource Is Still Running";
    static constexpr const char* kNoticeText =
        "To access the VyraSource application, simply click on the VyraSource icon in the menu "
        "bar.";
    static constexpr const char* kNoticeOk = "OK";
    static constexpr const char* kNoticeRemind = "Remind Me Next Time";

    // Everything given must outlive the view.
    VyraSourceView2(PreferencesModel& model, AlertPrompter& prompter, UrlOpener& opener,
                    QWidget* parent = nullptr);
    ~VyraSourceView2() override;

    // Start-up, once the window exists: media state, first camera, status
    // menu and tray item, auto-start (or the window to the front), the
    // Start/Stop state and the observers.
    void viewDidLoad();

    void onGo();
    void startCapture();
    void stopCapture();
    void onAddCamera();
    void onRemoveCamera();
    void updateAddRemoveCameraButtonsEnabled();
    void onToolbarItemClicked(int position);
    void visitPEXA();
    void onHelp();
    void LoadCameraSettingsFromIndex(int index);
    void logAnalytics();

    // The notice that the application goes on running without its window;
    // "OK" stores "SkipMenuBarNotice", so it is never shown again.
    void ShowMenuBarNotice();
    // Start/Stop texts and images, and the tray image, follow the state.
    void setIsStarted(bool started);
    bool isStarted() const { return m_isStarted; }

    void menuAbout() override;
    void menuCheckForUpdates() override;
    void menuPreferences() override;
    void menuStartStop() override;
    void menuQuit() override;

    // The interface elements, for the window and for tests.
    QToolBar* toolbar() const { return m_toolbar; }
    const std::vector<QAction*>& toolbarItems() const { return m_toolbarItems; }
    QAction* startStopToolbarItem() const { return m_startStopToolbarItem; }
    // The checked tab item's identifier ("Camera", ...).
    QString selectedToolbarItemIdentifier() const;
    QTableView* camerasTableView() const { return m_camerasTableView; }
    QPushButton* addCameraButton() const { return m_addCameraButton; }
    QPushButton* removeCameraButton() const { return m_removeCameraButton; }
    QTabWidget* mainTabView() const { return m_mainTabView; }
    int selectedCameraTableIndex() const { return m_selectedCameraTableIndex; }
    // The tray's menu, and the same items in the window's own menu bar.
    StatusMenu* statusMenu() const { return m_statusMenu.get(); }
    StatusMenu* windowMenu() const { return m_windowMenu; }
    StatusItem* statusItem() const { return m_statusItem.get(); }
    AboutPanel* aboutPanel() const { return m_aboutPanel; }

signals:
    void quitRequested();

private:
    void BuildToolbar();
    void BuildCameraTable();
    void BuildTabs();
    void ObserveNotifications();
    void tableViewSelectionDidChange();
    void SelectTableRow(int row);
    void OnTabShown(int position);
    // Start/Stop is enabled while the sources run, and while stopped when
    // every camera's settings are complete.
    void UpdateStartStopEnabled();
    std::vector<StatusMenu*> StatusMenus() const;
    void SetTitle(const char* title);
    void OpenWebPage(const std::string& page);
    void ShowUpdateResult(const PreferencesModel::UpdateCheckResult& result);

    PreferencesModel& m_model;
    AlertPrompter& m_prompter;
    UrlOpener& m_opener;

    int m_selectedCameraTableIndex = 0;
    bool m_isStarted = false;

    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_tabItems = nullptr;
    std::vector<QAction*> m_toolbarItems;
    QAction* m_startStopToolbarItem = nullptr;
    QTableView* m_camerasTableView = nullptr;
    CameraTableModel* m_cameraTable = nullptr;
    QPushButton* m_addCameraButton = nullptr;
    QPushButton* m_removeCameraButton = nullptr;
    QTabWidget* m_mainTabView = nullptr;
    // The five tabs in toolbar order, as their two faces.
    std::vector<BaseNotificationObserverView*> m_tabViews;
    std::vector<BaseTabViewItemView*> m_tabItemViews;
    int m_shownTab = -1;
    AboutPanel* m_aboutPanel = nullptr;
    std::unique_ptr<StatusMenu> m_statusMenu;
    StatusMenu* m_windowMenu = nullptr;
    std::unique_ptr<StatusItem> m_statusItem;
    std::vector<ObserverToken> m_observers;
};

}  // namespace vyra
