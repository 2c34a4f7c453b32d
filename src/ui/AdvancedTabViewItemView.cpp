/*
 * Builds the tab's controls and keeps them in step with the options held by the model. A user's
 * action runs a handler that reads its widget, then reads, edits and saves the option set through
 * ChangeOptions; reloadView goes the other way and fills the widgets from the stored options. Port
 * texts go through controlTextDidEndEditing, which stores a valid value or raises an alert and
 * shows the stored one again. Status texts take a separate path: a notification only triggers a
 * fresh read from the model.
 */
#include "ui/AdvancedTabViewItemView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>
#include <array>

#include "ui/AlertPrompter.h"
#include "ui/UrlOpener.h"

namespace vyra {
namespace {

constexpr int kMaxPort = 65535;
constexpr int kMaxPortDigits = 5;
constexpr int kPortFieldWidth = 70;

// Maps a piece of a router status to the key appended to kTroubleshootingPage and to the wording
// the user sees.
struct RouterStatusRule {
    const char* contains;
    const char* pageKey;
    // Null: the status text itself.
    const char* shown;
};

// The first rule whose text the status contains decides; none: UPnP.
constexpr std::array<RouterStatusRule, 3> kRouterStatusRules = {{
    {"Success", "success", nullptr},
    {"Dual NAT", "dualnat", nullptr},
    {"NAT-PMP 5,", "natpmp", "NAT-PMP May Not Be Enabled"},
}};
// Its contains text is never searched for: DescribeRouterStatus starts from this entry and keeps
// it when no rule matches.
constexpr RouterStatusRule kOtherRouterStatus = {"", "upnp", "UPnP May Not Be Enabled"};

QLabel* StatusLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The length limit is wider than a port on purpose: with a limit of 5, a pasted 123456 would be
// cut to 12345 and pass as valid, while here it stays whole and ParsePort refuses it.
QLineEdit* PortField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFixedWidth(kPortFieldWidth);
    field->setMaxLength(16);
    return field;
}

// QString::number writes bare digits without group separators, so a port from 1 to 65535 shown
// here is accepted again by ParsePort.
QString PortText(int port) {
    return QString::number(port);
}

}  // namespace

// Only builds and connects; the check boxes and port fields get their stored values from
// reloadView. The two Build methods must run before their widgets are added to the layout, since
// they create them.
AdvancedTabViewItemView::AdvancedTabViewItemView(PreferencesModel& model, AlertPrompter& prompter,
                                                 UrlOpener& opener, QWidget* parent)
    : BaseNotificationObserverView(model, parent), m_prompter(prompter), m_opener(opener) {
    setObjectName("Advanced");
    auto* layout = new QVBoxLayout(this);
    m_autoStartOnLaunch = new QCheckBox("Start the sources when VyraSource Pro launches", this);
    layout->addWidget(m_autoStartOnLaunch);
    BuildProxyControls();
    layout->addWidget(m_enablePublicProxy);
    layout->addWidget(m_publicProxyBox);
    auto* proxyStatus = new QHBoxLayout;
    proxyStatus->setContentsMargins(20, 0, 0, 0);
    proxyStatus->addWidget(m_publicProxyStatus, 1);
    layout->addLayout(proxyStatus);
    BuildRouterControls();
    layout->addWidget(m_autoConfigRouter);
    auto* routerStatus = new QHBoxLayout;
    routerStatus->setContentsMargins(20, 0, 0, 0);
    routerStatus->addWidget(m_autoConfigRouterText, 1);
    routerStatus->addWidget(m_moreInfoButton);
    layout->addLayout(routerStatus);
    auto* range = new QHBoxLayout;
    range->addWidget(m_setPortRange);
    range->addWidget(m_portRangeStart);
    range->addWidget(m_portRangeTo);
    range->addWidget(m_portRangeEnd);
    range->addStretch(1);
    layout->addLayout(range);
    m_disableLanOnlyDiscovery = new QCheckBox("Disable LAN-only discovery", this);
    layout->addWidget(m_disableLanOnlyDiscovery);
    layout->addStretch(1);

    // User actions only: reloadView's own updates store nothing.
    connect(m_autoStartOnLaunch, &QCheckBox::clicked, this,
            &AdvancedTabViewItemView::onAutoStartOnLaunch);
    connect(m_enablePublicProxy, &QCheckBox::clicked, this,
            &AdvancedTabViewItemView::onEnablePublicProxy);
    connect(m_publicProxyRadio, &QButtonGroup::idClicked, this,
            &AdvancedTabViewItemView::onPublicProxyRadioChanged);
    connect(m_autoConfigRouter, &QCheckBox::clicked, this,
            &AdvancedTabViewItemView::onAutoConfigRouter);
    connect(m_setPortRange, &QCheckBox::clicked, this, &AdvancedTabViewItemView::onSetPortRange);
    connect(m_disableLanOnlyDiscovery, &QCheckBox::clicked, this,
            &AdvancedTabViewItemView::onDisableLanOnlyDiscovery);
    connect(m_moreInfoButton, &QPushButton::clicked, this, &AdvancedTabViewItemView::onMoreInfo);
    for (QLineEdit* field : {m_publicProxyPort, m_portRangeStart, m_portRangeEnd})
        connect(field, &QLineEdit::editingFinished, this,
                [this, field] { controlTextDidEndEditing(field); });

    // setEnabled also refreshes both statuses from the model, so the texts are cleared and the
    // button hidden after it, not before.
    setEnabled(true);
    m_publicProxyStatus->clear();
    m_autoConfigRouterText->clear();
    m_moreInfoButton->hide();
}

AdvancedTabViewItemView::~AdvancedTabViewItemView() = default;

void AdvancedTabViewItemView::BuildProxyControls() {
    m_enablePublicProxy = new QCheckBox("Enable public proxy", this);
    m_publicProxyBox = new QGroupBox(this);
    auto* box = new QVBoxLayout(m_publicProxyBox);
    m_publicProxyRadio = new QButtonGroup(this);
    auto* automatic =
        new QRadioButton("Configure the router for the proxy port automatically", m_publicProxyBox);
    auto* fixed = new QRadioButton("Use port:", m_publicProxyBox);
    // The ids are the row numbers used elsewhere: 0 is automatic, 1 is the fixed port.
    // publicProxyRadioRow, reloadView and onPublicProxyRadioChanged depend on them.
    m_publicProxyRadio->addButton(automatic, 0);
    m_publicProxyRadio->addButton(fixed, 1);
    box->addWidget(automatic);
    auto* port = new QHBoxLayout;
    port->addWidget(fixed);
    m_publicProxyPort = PortField(m_publicProxyBox);
    port->addWidget(m_publicProxyPort);
    port->addStretch(1);
    box->addLayout(port);
    m_publicProxyStatus = StatusLabel(this);
}

void AdvancedTabViewItemView::BuildRouterControls() {
    m_autoConfigRouter =
        new QCheckBox("Configure the router automatically (UPnP or NAT-PMP)", this);
    m_autoConfigRouterText = StatusLabel(this);
    m_moreInfoButton = new QPushButton("More Info...", this);
    m_setPortRange = new QCheckBox("Use the port range", this);
    m_portRangeStart = PortField(this);
    m_portRangeTo = new QLabel("to", this);
    m_portRangeEnd = PortField(this);
}

// Null for a row other than 0 or 1, because the group has no button with that id.
QRadioButton* AdvancedTabViewItemView::publicProxyRadioRow(int row) const {
    return qobject_cast<QRadioButton*>(m_publicProxyRadio->button(row));
}

// What setEnabled locks. The status labels and the More Info button are left out, so the statuses
// can still be read and the help page opened while the settings are locked.
std::vector<QWidget*> AdvancedTabViewItemView::Controls() const {
    return {m_autoStartOnLaunch,    m_enablePublicProxy,      publicProxyRadioRow(0),
            publicProxyRadioRow(1), m_publicProxyPort,        m_autoConfigRouter,
            m_setPortRange,         m_portRangeStart,         m_portRangeTo,
            m_portRangeEnd,         m_disableLanOnlyDiscovery};
}

// Observers are added only on the way in, after the base class has handled the move.
void AdvancedTabViewItemView::viewWillMoveToSuperview(bool intoSuperview) {
    BaseNotificationObserverView::viewWillMoveToSuperview(intoSuperview);
    if (!intoSuperview)
        return;
    addObserver(kAutoConfigRouterCompleteNotification,
                [this](const Notification&) { updateAutoConfigRouterText(); });
    addObserver(kPublicProxyStatusNotification,
                [this](const Notification&) { updatePublicProxyStatus(); });
    // Reports that came while the tab was not shown.
    updatePublicProxyStatus();
    updateAutoConfigRouterText();
}

// Reads the options afresh for each change, so a handler overwrites only the fields it edits and
// keeps what another handler saved before it.
template <typename Change>
void AdvancedTabViewItemView::ChangeOptions(Change change) {
    PreferencesModel::AppOptions options = model().ReadAppOptions();
    change(options);
    model().SaveAppOptions(options);
}

// Visibility follows the options passed in, not the widgets, so callers save a change first and
// then pass the options as read back.
void AdvancedTabViewItemView::UpdateHiddenFlags(const PreferencesModel::AppOptions& options) {
    m_publicProxyBox->setVisible(options.publicProxyEnabled);
    m_publicProxyStatus->setVisible(options.publicProxyEnabled);
    // The port field is inside the proxy box, so it shows only when the proxy is enabled and the
    // fixed port is chosen.
    m_publicProxyPort->setVisible(!options.publicProxyAutoConfigRouter);
    for (QWidget* range :
         {static_cast<QWidget*>(m_portRangeStart), static_cast<QWidget*>(m_portRangeTo),
          static_cast<QWidget*>(m_portRangeEnd)})
        range->setVisible(options.portRangeSet);
}

void AdvancedTabViewItemView::ShowPorts(const PreferencesModel::AppOptions& options) {
    m_publicProxyPort->setText(PortText(options.publicProxyPort));
    m_portRangeStart->setText(PortText(options.portRangeStart));
    m_portRangeEnd->setText(PortText(options.portRangeEnd));
}

// setChecked does not emit clicked and setText does not emit editingFinished, so filling the
// widgets never runs the storing handlers. Port text still being typed is replaced by the stored
// value.
void AdvancedTabViewItemView::reloadView() {
    const PreferencesModel::AppOptions options = model().ReadAppOptions();
    m_autoStartOnLaunch->setChecked(options.autoStart);
    m_enablePublicProxy->setChecked(options.publicProxyEnabled);
    // The button group is exclusive, so checking one row unchecks the other.
    publicProxyRadioRow(options.publicProxyAutoConfigRouter ? 0 : 1)->setChecked(true);
    m_autoConfigRouter->setChecked(options.autoConfigRouter);
    m_setPortRange->setChecked(options.portRangeSet);
    m_disableLanOnlyDiscovery->setChecked(options.disableLANOnlyConnectivity);
    ShowPorts(options);
    UpdateHiddenFlags(options);
    updatePublicProxyStatus();
    updateAutoConfigRouterText();
}

void AdvancedTabViewItemView::setEnabled(bool enabled) {
    if (!enabled) {
        // What is being typed is checked and stored (or refused) before the
        // sources read the settings.
        for (QLineEdit* field : {m_publicProxyPort, m_portRangeStart, m_portRangeEnd}) {
            // Losing focus can itself emit editingFinished. Signals are blocked around clearFocus
            // so that the text is checked once, by the direct call below. This comes before the
            // controls are disabled, because disabling a focused field would also move the focus.
            if (field->hasFocus()) {
                field->blockSignals(true);
                field->clearFocus();
                field->blockSignals(false);
                controlTextDidEndEditing(field);
            }
        }
    }
    m_enabled = enabled;
    for (QWidget* control : Controls()) control->setEnabled(enabled);
    updatePublicProxyStatus();
    updateAutoConfigRouterText();
}

void AdvancedTabViewItemView::onAutoStartOnLaunch() {
    const bool on = m_autoStartOnLaunch->isChecked();
    ChangeOptions([on](PreferencesModel::AppOptions& options) { options.autoStart = on; });
}

void AdvancedTabViewItemView::onEnablePublicProxy() {
    const bool on = m_enablePublicProxy->isChecked();
    ChangeOptions([on](PreferencesModel::AppOptions& options) { options.publicProxyEnabled = on; });
    UpdateHiddenFlags(model().ReadAppOptions());
}

void AdvancedTabViewItemView::onPublicProxyRadioChanged() {
    const bool automatic = m_publicProxyRadio->checkedId() == 0;
    ChangeOptions([automatic](PreferencesModel::AppOptions& options) {
        options.publicProxyAutoConfigRouter = automatic;
    });
    UpdateHiddenFlags(model().ReadAppOptions());
}

// Turning this on turns the port range off. setChecked does not emit clicked, so the other handler
// is called by hand to store its new state and hide the range fields. The mutual calls stop there:
// onSetPortRange finds its box unchecked and does not call back.
void AdvancedTabViewItemView::onAutoConfigRouter() {
    const bool on = m_autoConfigRouter->isChecked();
    ChangeOptions([on](PreferencesModel::AppOptions& options) { options.autoConfigRouter = on; });
    if (on && m_setPortRange->isChecked()) {
        m_setPortRange->setChecked(false);
        onSetPortRange();
    }
}

// The mirror of onAutoConfigRouter. Turning the range off leaves router configuration as it is, so
// both may be off, but a click never leaves both on.
void AdvancedTabViewItemView::onSetPortRange() {
    const bool on = m_setPortRange->isChecked();
    ChangeOptions([on](PreferencesModel::AppOptions& options) { options.portRangeSet = on; });
    UpdateHiddenFlags(model().ReadAppOptions());
    if (on && m_autoConfigRouter->isChecked()) {
        m_autoConfigRouter->setChecked(false);
        onAutoConfigRouter();
    }
}

void AdvancedTabViewItemView::onDisableLanOnlyDiscovery() {
    const bool on = m_disableLanOnlyDiscovery->isChecked();
    ChangeOptions(
        [on](PreferencesModel::AppOptions& options) { options.disableLANOnlyConnectivity = on; });
}

void AdvancedTabViewItemView::onMoreInfo() {
    // StrictMode makes a malformed address an invalid QUrl instead of having Qt try to correct it.
    if (!m_moreInfoURL.isEmpty())
        m_opener.Open(QUrl(m_moreInfoURL, QUrl::StrictMode));
}

// The first test refuses an empty text, more than five digits and a leading zero, which covers "0"
// itself. With at most five digits the sum cannot pass 99999, so int never overflows and one range
// check after the loop is enough: "65535" gives 65535, while "65536" is built in full and then
// refused.
std::optional<int> AdvancedTabViewItemView::ParsePort(const QString& text) {
    if (text.isEmpty() || text.size() > kMaxPortDigits || text.front() == '0')
        return std::nullopt;
    int port = 0;
    for (const QChar c : text) {
        // Compares with ASCII digits only; QChar::isDigit would also accept digits of other
        // scripts, for which the subtraction below gives wrong values.
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c.unicode() - '0');
    }
    if (port > kMaxPort)
        return std::nullopt;
    return port;
}

// Only tells the user; the single button leaves no choice to read, so the result is ignored.
// Callers put the stored ports back afterwards.
void AdvancedTabViewItemView::Refuse(const char* message, const char* informativeText) {
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.message = message;
    alert.informativeText = informativeText;
    alert.buttons = {"OK"};
    m_prompter.RunModal(alert);
}

void AdvancedTabViewItemView::controlTextDidEndEditing(QLineEdit* field) {
    if (m_validating)
        return;
    m_validating = true;
    if (field == m_publicProxyPort) {
        if (const std::optional<int> port = ParsePort(field->text())) {
            ChangeOptions(
                [port](PreferencesModel::AppOptions& options) { options.publicProxyPort = *port; });
        } else {
            Refuse(kInvalidProxyPortMessage, kInvalidProxyPortText);
            ShowPorts(model().ReadAppOptions());
        }
    } else if (field == m_portRangeStart || field == m_portRangeEnd) {
        // Both ends are checked together, whichever field ended editing, and are stored as a pair.
        // With 5000 to 6000 stored, a new start of 7000 is refused until the end has been raised;
        // equal ends are accepted as a range of one port.
        const std::optional<int> start = ParsePort(m_portRangeStart->text());
        const std::optional<int> end = ParsePort(m_portRangeEnd->text());
        if (start && end && *start <= *end) {
            ChangeOptions([start, end](PreferencesModel::AppOptions& options) {
                options.portRangeStart = *start;
                options.portRangeEnd = *end;
            });
        } else {
            Refuse(kInvalidPortRangeMessage, kInvalidPortRangeText);
            // Restores all three port fields, so a refused start also resets the end beside it.
            ShowPorts(model().ReadAppOptions());
        }
    }
    m_validating = false;
}

void AdvancedTabViewItemView::updatePublicProxyStatus() {
    m_publicProxyStatus->setText(QString::fromStdString(model().PublicProxyStatus()));
}

// The search is case-sensitive and the order of the rules counts: a status containing both
// "Success" and "Dual NAT" is a success. "Dual NAT found" keeps its own text with the key dualnat,
// and an unmatched text such as "Timed out" becomes the UPnP wording with the key upnp.
AdvancedTabViewItemView::RouterStatusView AdvancedTabViewItemView::DescribeRouterStatus(
    const std::string& status) {
    if (status.empty())
        return {};
    const RouterStatusRule* chosen = &kOtherRouterStatus;
    for (const RouterStatusRule& rule : kRouterStatusRules) {
        if (status.find(rule.contains) != std::string::npos) {
            chosen = &rule;
            break;
        }
    }
    const QString text =
        chosen->shown ? QString::fromUtf8(chosen->shown) : QString::fromStdString(status);
    return {text, QString::fromUtf8(chosen->pageKey)};
}

// The old link is cleared first, so an empty status leaves neither a text nor a button. For
// dualnat the model is asked for the page "ravoder/help/troubleshooting.php#dualnat"; if it
// returns an empty address, the button stays hidden too.
void AdvancedTabViewItemView::updateAutoConfigRouterText() {
    const RouterStatusView shown = DescribeRouterStatus(model().RouterStatus());
    m_moreInfoURL.clear();
    if (!shown.pageKey.isEmpty())
        m_moreInfoURL = QString::fromStdString(
            model().WebPageUrl(kTroubleshootingPage + shown.pageKey.toStdString()));
    m_autoConfigRouterText->setText(shown.text);
    m_moreInfoButton->setVisible(!m_moreInfoURL.isEmpty());
}

}  // namespace vyra
