// The Advanced tab of the preferences window: the process-wide options
// (auto-start, the public proxy and its port, router configuration, a fixed
// port range, LAN-only discovery), each stored as soon as it changes, and
// while the sources run the outcome of the router configuration with its
// troubleshooting link and the public proxy's status. Router configuration
// and a fixed port range exclude each other. Port texts are accepted only as
// plain decimal numbers from 1 to 65535; anything else is answered with an
// alert and the stored value comes back. Status texts come from routers and
// are shown as plain text. While the sources run every setting is locked;
// the status texts keep following their notifications.
//
// Threads: main thread only.
#pragma once

#include <QString>
#include <optional>

#include "ui/BaseNotificationObserverView.h"
#include "ui/BaseTabViewItemView.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vyra {

class AlertPrompter;
class UrlOpener;

class AdvancedTabViewItemView final : public BaseNotificationObserverView,
                                      public BaseTabViewItemView {
    Q_OBJECT

public:
    static constexpr const char* kInvalidProxyPortMessage = "Invalid Public Proxy Port";
    static constexpr const char* kInvalidProxyPortText = "Please enter a value from 1-65535.";
    static constexpr const char* kInvalidPortRangeMessage = "Invalid Port Range";
    static constexpr const char* kInvalidPortRangeText =
        "Please enter a port range consisting of values from 1-65535.";
    static constexpr const char* kTroubleshootingPage = "ravoder/help/troubleshooting.php#";

    // How a router status text is shown: the text and the key of its
    // troubleshooting page; both empty for an empty status.
    struct RouterStatusView {
        QString text;
        QString pageKey;
    };

    // Everything given must outlive the view.
    AdvancedTabViewItemView(PreferencesModel& model, AlertPrompter& prompter, UrlOpener& opener,
                            QWidget* parent = nullptr);
    ~AdvancedTabViewItemView() override;

    void viewWillMoveToSuperview(bool intoSuperview) override;

    void reloadView() override;
    bool isEnabled() const override { return m_enabled; }
    // Off ends any text editing first (storing or refusing what was typed),
    // then locks every setting; on unlocks them. Both refresh the statuses.
    void setEnabled(bool enabled) override;

    void onAutoStartOnLaunch();
    void onEnablePublicProxy();
    void onPublicProxyRadioChanged();
    void onAutoConfigRouter();
    void onSetPortRange();
    void onDisableLanOnlyDiscovery();
    void onMoreInfo();
    // Validates and stores the port field that ended editing.
    void controlTextDidEndEditing(QLineEdit* field);
    void updatePublicProxyStatus();
    void updateAutoConfigRouterText();

    // The port a text names when it is exactly a "%u" number from 1 to
    // 65535 (no sign, spaces or leading zeros; never wrapped into range).
    static std::optional<int> ParsePort(const QString& text);
    static RouterStatusView DescribeRouterStatus(const std::string& status);

    // The troubleshooting page for the current router status; empty for none.
    const QString& moreInfoURL() const { return m_moreInfoURL; }

    // The interface elements, for tests and screenshots.
    QCheckBox* autoStartOnLaunch() const { return m_autoStartOnLaunch; }
    QCheckBox* enablePublicProxy() const { return m_enablePublicProxy; }
    QGroupBox* publicProxyBox() const { return m_publicProxyBox; }
    // Row 0: configure the router for the proxy port; row 1: the given port.
    QRadioButton* publicProxyRadioRow(int row) const;
    QLineEdit* publicProxyPort() const { return m_publicProxyPort; }
    QLabel* publicProxyStatus() const { return m_publicProxyStatus; }
    QCheckBox* autoConfigRouter() const { return m_autoConfigRouter; }
    QLabel* autoConfigRouterText() const { return m_autoConfigRouterText; }
    QPushButton* moreInfoButton() const { return m_moreInfoButton; }
    QCheckBox* setPortRange() const { return m_setPortRange; }
    QLineEdit* portRangeStart() const { return m_portRangeStart; }
    QLabel* portRangeTo() const { return m_portRangeTo; }
    QLineEdit* portRangeEnd() const { return m_portRangeEnd; }
    QCheckBox* disableLanOnlyDiscovery() const { return m_disableLanOnlyDiscovery; }

private:
    void BuildProxyControls();
    void BuildRouterControls();
    // Reads the stored options, lets change edit them and stores them.
    template <typename Change>
    void ChangeOptions(Change change);
    void UpdateHiddenFlags(const PreferencesModel::AppOptions& options);
    void ShowPorts(const PreferencesModel::AppOptions& options);
    void Refuse(const char* message, const char* informativeText);
    std::vector<QWidget*> Controls() const;

    AlertPrompter& m_prompter;
    UrlOpener& m_opener;
    bool m_enabled = true;
    // Set while a port text is checked, so the focus moving to the alert
    // does not check it again.
    bool m_validating = false;
    QString m_moreInfoURL;

    QCheckBox* m_autoStartOnLaunch = nullptr;
    QCheckBox* m_enablePublicProxy = nullptr;
    QGroupBox* m_publicProxyBox = nullptr;
    QButtonGroup* m_publicProxyRadio = nullptr;
    QLineEdit* m_publicProxyPort = nullptr;
    QLabel* m_publicProxyStatus = nullptr;
    QCheckBox* m_autoConfigRouter = nullptr;
    QLabel* m_autoConfigRouterText = nullptr;
    QPushButton* m_moreInfoButton = nullptr;
    QCheckBox* m_setPortRange = nullptr;
    QLineEdit* m_portRangeStart = nullptr;
    QLabel* m_portRangeTo = nullptr;
    QLineEdit* m_portRangeEnd = nullptr;
    QCheckBox* m_disableLanOnlyDiscovery = nullptr;
};

}  // namespace vyra
