// The Advanced tab over a fake model: each option stored as it changes,
// the port texts with their alerts, the mutual exclusion of router
// configuration and a fixed range, the hidden rules, the router status
// texts and links, and the locked form while the sources run.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "TestWindow.h"
#include "ui/AdvancedTabViewItemView.h"

namespace vyra::test {
namespace {

constexpr int kAdvancedPosition = 4;

struct AdvancedWindow : Window {
    AdvancedWindow() : Window(1) {}
    void Show() {
        Launch();
        tab = ShowTab<AdvancedTabViewItemView>(kAdvancedPosition);
        model.calls.clear();
    }
    static void Type(QLineEdit* field, const QString& text) {
        field->setText(text);
        emit field->editingFinished();
    }
    void DeliverStatus(const std::string& router, const std::string& proxy) {
        model.routerStatus = router;
        model.publicProxyStatus = proxy;
        model.Post(AutoConfigRouterCompleteNotification());
        model.Post(PublicProxyStatusNotification());
        model.DeliverPending();
    }

    AdvancedTabViewItemView* tab = nullptr;
};

}  // namespace

class AdvancedTabTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheStoredOptions() {
        AdvancedWindow window;
        window.model.options.autoStart = true;
        window.model.options.publicProxyEnabled = true;
        window.model.options.publicProxyAutoConfigRouter = false;
        window.model.options.publicProxyPort = 8080;
        window.model.options.portRangeSet = true;
        window.model.options.portRangeStart = 14000;
        window.model.options.portRangeEnd = 14010;
        window.model.options.disableLANOnlyConnectivity = true;
        window.Show();
        QVERIFY(window.tab->autoStartOnLaunch()->isChecked());
        QVERIFY(window.tab->enablePublicProxy()->isChecked());
        QVERIFY(window.tab->publicProxyRadioRow(1)->isChecked());
        QCOMPARE(window.tab->publicProxyPort()->text(), QString("8080"));
        QVERIFY(!window.tab->autoConfigRouter()->isChecked());
        QVERIFY(window.tab->setPortRange()->isChecked());
        QCOMPARE(window.tab->portRangeStart()->text(), QString("14000"));
        QCOMPARE(window.tab->portRangeEnd()->text(), QString("14010"));
        QVERIFY(window.tab->disableLanOnlyDiscovery()->isChecked());
    }

    void switchesStoreTheirKeys_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("AutoStart") << "autoStart";
        QTest::newRow("PublicProxyEnabled") << "proxy";
        QTest::newRow("PublicProxyAutoConfigRouter off") << "fixedPort";
        QTest::newRow("DisableLANOnlyConnectivity") << "lan";
    }
    void switchesStoreTheirKeys() {
        QFETCH(QString, control);
        AdvancedWindow window;
        window.Show();
        PreferencesModel::AppOptions expected = window.model.options;
        if (control == "autoStart") {
            window.tab->autoStartOnLaunch()->click();
            expected.autoStart = true;
        } else if (control == "proxy") {
            window.tab->enablePublicProxy()->click();
            expected.publicProxyEnabled = true;
        } else if (control == "fixedPort") {
            window.tab->publicProxyRadioRow(1)->click();
            expected.publicProxyAutoConfigRouter = false;
        } else {
            window.tab->disableLanOnlyDiscovery()->click();
            expected.disableLANOnlyConnectivity = true;
        }
        QCOMPARE(window.model.options, expected);
        QCOMPARE(window.model.calls, std::vector<std::string>({"SaveAppOptions"}));
    }

    void proxyPortTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stored");
        QTest::newRow("8080") << "8080" << 8080;
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("65535") << "65535" << 65535;
        QTest::newRow("0") << "0" << 13000;
        QTest::newRow("65536") << "65536" << 13000;
        QTest::newRow("letters") << "80a" << 13000;
        QTest::newRow("leading zero") << "08080" << 13000;
        QTest::newRow("too long for an integer") << "99999999999" << 13000;
        QTest::newRow("wraps to 8080 in 32 bits") << "4294975376" << 13000;
        QTest::newRow("empty") << "" << 13000;
        QTest::newRow("sign") << "+8080" << 13000;
        QTest::newRow("negative") << "-1" << 13000;
        QTest::newRow("space") << " 8080" << 13000;
    }
    void proxyPortTexts() {
        QFETCH(QString, text);
        QFETCH(int, stored);
        AdvancedWindow window;
        window.model.options.publicProxyEnabled = true;
        window.model.options.publicProxyAutoConfigRouter = false;
        window.Show();
        AdvancedWindow::Type(window.tab->publicProxyPort(), text);
        QCOMPARE(window.model.options.publicProxyPort, stored);
        const bool refused = stored != text.toInt();
        QCOMPARE(window.prompter.shown.size(), refused ? 1u : 0u);
        if (refused) {
            const Alert& alert = window.prompter.shown.front();
            QCOMPARE(alert.message, QString("Invalid Public Proxy Port"));
            QCOMPARE(alert.informativeText, QString("Please enter a value from 1-65535."));
            QCOMPARE(alert.buttons, QStringList({"OK"}));
        }
        QCOMPARE(window.tab->publicProxyPort()->text(), QString::number(stored));
    }

    void portRangeTexts_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("13000 to 13000") << "13000"
                                        << "13000" << true;
        QTest::newRow("1 to 65535") << "1"
                                    << "65535" << true;
        QTest::newRow("14000 to 13000") << "14000"
                                        << "13000" << false;
        QTest::newRow("0 to 100") << "0"
                                  << "100" << false;
        QTest::newRow("an end too long for an integer") << "13000"
                                                        << "99999999999" << false;
        QTest::newRow("a start with a leading zero") << "013000"
                                                     << "13100" << false;
        QTest::newRow("letters") << "13000"
                                 << "13x00" << false;
    }
    void portRangeTexts() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, accepted);
        AdvancedWindow window;
        window.model.options.portRangeSet = true;
        window.model.options.portRangeStart = 13010;
        window.model.options.portRangeEnd = 13020;
        window.Show();
        window.tab->portRangeStart()->setText(start);
        AdvancedWindow::Type(window.tab->portRangeEnd(), end);
        const QString storedStart = accepted ? start : "13010";
        const QString storedEnd = accepted ? end : "13020";
        QCOMPARE(QString::number(window.model.options.portRangeStart), storedStart);
        QCOMPARE(QString::number(window.model.options.portRangeEnd), storedEnd);
        QCOMPARE(window.tab->portRangeStart()->text(), storedStart);
        QCOMPARE(window.tab->portRangeEnd()->text(), storedEnd);
        QCOMPARE(window.prompter.shown.size(), accepted ? 0u : 1u);
        if (!accepted) {
            QCOMPARE(window.prompter.shown.front().message, QString("Invalid Port Range"));
            QCOMPARE(window.prompter.shown.front().informativeText,
                     QString("Please enter a port range consisting of values from 1-65535."));
        }
        // One store for both ends.
        QCOMPARE(window.model.calls.size(), accepted ? 1u : 0u);
    }

    void routerConfigurationAndPortRangeExcludeEachOther() {
        AdvancedWindow window;
        window.model.options.portRangeSet = true;
        window.Show();
        QVERIFY(!window.tab->portRangeStart()->isHidden());
        window.tab->autoConfigRouter()->click();
        QVERIFY(window.model.options.autoConfigRouter);
        QVERIFY(!window.model.options.portRangeSet);
        QVERIFY(!window.tab->setPortRange()->isChecked());
        QVERIFY(window.tab->portRangeStart()->isHidden());
        QVERIFY(window.tab->portRangeTo()->isHidden());
        QVERIFY(window.tab->portRangeEnd()->isHidden());

        window.tab->setPortRange()->click();
        QVERIFY(window.model.options.portRangeSet);
        QVERIFY(!window.model.options.autoConfigRouter);
        QVERIFY(!window.tab->autoConfigRouter()->isChecked());
        QVERIFY(!window.tab->portRangeEnd()->isHidden());

        // Switching one off leaves the other off.
        window.tab->setPortRange()->click();
        QVERIFY(!window.model.options.portRangeSet);
        QVERIFY(!window.model.options.autoConfigRouter);
    }

    void hiddenRules_data() {
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<bool>("proxyAutoConfig");
        QTest::addColumn<bool>("range");
        QTest::newRow("everything off") << false << false << false;
        QTest::newRow("proxy with the router") << true << true << false;
        QTest::newRow("proxy on its own port, a range") << true << false << true;
    }
    void hiddenRules() {
        QFETCH(bool, proxy);
        QFETCH(bool, proxyAutoConfig);
        QFETCH(bool, range);
        AdvancedWindow window;
        window.model.options.publicProxyEnabled = proxy;
        window.model.options.publicProxyAutoConfigRouter = proxyAutoConfig;
        window.model.options.portRangeSet = range;
        window.Show();
        QCOMPARE(window.tab->publicProxyBox()->isHidden(), !proxy);
        QCOMPARE(window.tab->publicProxyStatus()->isHidden(), !proxy);
        QCOMPARE(window.tab->publicProxyPort()->isHidden(), proxyAutoConfig);
        QCOMPARE(window.tab->portRangeStart()->isHidden(), !range);
        QCOMPARE(window.tab->portRangeTo()->isHidden(), !range);
        QCOMPARE(window.tab->portRangeEnd()->isHidden(), !range);
        // And they follow the switches.
        window.tab->enablePublicProxy()->click();
        QCOMPARE(window.tab->publicProxyBox()->isHidden(), proxy);
        QCOMPARE(window.tab->publicProxyStatus()->isHidden(), proxy);
        window.tab->publicProxyRadioRow(proxyAutoConfig ? 1 : 0)->click();
        QCOMPARE(window.tab->publicProxyPort()->isHidden(), !proxyAutoConfig);
    }

    void routerStatusTexts_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("page");
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("UPnP success") << "UPnP Success 13000 -> 13000"
                                      << "UPnP Success 13000 -> 13000"
                                      << "success";
        QTest::newRow("double NAT") << "UPnP Dual NAT ext_ip: 10.1.2.3"
                                    << "UPnP Dual NAT ext_ip: 10.1.2.3"
                                    << "dualnat";
        QTest::newRow("NAT-PMP probe unanswered") << "Error : UPnP 0 : NAT-PMP 5,-7,11,9"
                                                  << "NAT-PMP May Not Be Enabled"
                                                  << "natpmp";
        QTest::newRow("success and double NAT count as success")
            << "NAT-PMP Dual NAT ext_ip: 10.0.0.1 NAT-PMP Success 13000 -> 13000"
            << "NAT-PMP Dual NAT ext_ip: 10.0.0.1 NAT-PMP Success 13000 -> 13000"
            << "success";
        QTest::newRow("no router") << "Error : UPnP 0 : NAT-PMP TIMEOUT"
                                   << "UPnP May Not Be Enabled"
                                   << "upnp";
        QTest::newRow("markup stays text") << "UPnP Success <b>13000</b> &amp;"
                                           << "UPnP Success <b>13000</b> &amp;"
                                           << "success";
    }
    void routerStatusTexts() {
        QFETCH(QString, status);
        QFETCH(QString, shown);
        QFETCH(QString, page);
        AdvancedWindow window;
        window.Show();
        window.DeliverStatus("UPnP Success 1 -> 1", "");
        window.DeliverStatus(status.toStdString(), "");
        QCOMPARE(window.tab->autoConfigRouterText()->text(), shown);
        QCOMPARE(window.tab->autoConfigRouterText()->textFormat(), Qt::PlainText);
        QCOMPARE(window.tab->moreInfoButton()->isHidden(), page.isEmpty());
        if (page.isEmpty()) {
            QVERIFY(window.tab->moreInfoURL().isEmpty());
            return;
        }
        const QString url = "https://web.example/ravoder/help/troubleshooting.php#" + page;
        QCOMPARE(window.tab->moreInfoURL(), url);
        window.tab->moreInfoButton()->click();
        QCOMPARE(window.opener.opened.size(), 1u);
        QCOMPARE(window.opener.opened.front().toString(), url);
    }

    void whileRunningTheFormIsLockedAndTheStatusFollows() {
        AdvancedWindow window;
        window.model.options.publicProxyEnabled = true;
        window.model.options.publicProxyAutoConfigRouter = false;
        window.model.options.portRangeSet = true;
        window.Show();
        window.view->onGo();
        QVERIFY(window.view->isStarted());
        QVERIFY(!window.tab->isEnabled());
        const std::vector<QWidget*> controls = {window.tab->autoStartOnLaunch(),
                                                window.tab->enablePublicProxy(),
                                                window.tab->publicProxyRadioRow(0),
                                                window.tab->publicProxyRadioRow(1),
                                                window.tab->publicProxyPort(),
                                                window.tab->autoConfigRouter(),
                                                window.tab->setPortRange(),
                                                window.tab->portRangeStart(),
                                                window.tab->portRangeTo(),
                                                window.tab->portRangeEnd(),
                                                window.tab->disableLanOnlyDiscovery()};
        for (QWidget* control : controls) QVERIFY(!control->isEnabled());
        QCOMPARE(window.tab->autoConfigRouterText()->text(), QString());

        window.DeliverStatus("Error : UPnP 0 : NAT-PMP 5,1,2,3", "NAT-PMP Success 13001 -> 13001");
        QCOMPARE(window.tab->autoConfigRouterText()->text(), QString("NAT-PMP May Not Be Enabled"));
        QCOMPARE(window.tab->publicProxyStatus()->text(),
                 QString("NAT-PMP Success 13001 -> 13001"));
        QVERIFY(!window.tab->moreInfoButton()->isHidden());
        window.tab->moreInfoButton()->click();
        QCOMPARE(window.opener.opened.size(), 1u);

        window.view->onGo();
        QVERIFY(window.tab->isEnabled());
        for (QWidget* control : controls) QVERIFY(control->isEnabled());
        QCOMPARE(window.tab->publicProxyStatus()->text(),
                 QString("NAT-PMP Success 13001 -> 13001"));
    }

    void onlyAShownTabObserves() {
        AdvancedWindow window;
        window.Show();
        QCOMPARE(window.model.SubscriberCount(kAutoConfigRouterCompleteNotification), 1u);
        QCOMPARE(window.model.SubscriberCount(kPublicProxyStatusNotification), 1u);
        window.ShowTab<QWidget>(0);
        QCOMPARE(window.model.SubscriberCount(kAutoConfigRouterCompleteNotification), 0u);
        QCOMPARE(window.model.SubscriberCount(kPublicProxyStatusNotification), 0u);
        // A report that came meanwhile shows when the tab comes back.
        window.DeliverStatus("UPnP Success 13000 -> 13000", "");
        window.ShowTab<QWidget>(kAdvancedPosition);
        QCOMPARE(window.tab->autoConfigRouterText()->text(),
                 QString("UPnP Success 13000 -> 13000"));
    }
};

}  // namespace vyra::test

QTEST_MAIN(vyra::test::AdvancedTabTest)
#include "AdvancedTabTest.moc"
