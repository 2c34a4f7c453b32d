// SIGTERM and SIGINT reach the Qt loop as one quit request each; after the
// first, the signal has its default action again (a second one ends a quit
// that hangs), and the notifier's end puts back what was there before.
#include <signal.h>

#include <QSignalSpy>
#include <QtTest>
#include <thread>

#include "ui/QuitSignalNotifier.h"

namespace vyra::test {

namespace {

void (*Disposition(int signal))(int) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

}  // namespace

class QuitSignalNotifierTest : public QObject {
    Q_OBJECT

private slots:
    void aSignalFromAnyThreadAsksToQuitOnce_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void aSignalFromAnyThreadAsksToQuitOnce() {
        QFETCH(int, signal);
        ::signal(signal, SIG_IGN);
        {
            QuitSignalNotifier notifier;
            QVERIFY(notifier.IsValid());
            QSignalSpy spy(&notifier, &QuitSignalNotifier::quitRequested);
            std::thread([signal] { ::kill(::getpid(), signal); }).join();
            QTRY_COMPARE(spy.count(), 1);
            QVERIFY(Disposition(signal) == SIG_DFL);
            QTest::qWait(50);
            QCOMPARE(spy.count(), 1);
        }
        QVERIFY(Disposition(signal) == SIG_IGN);
        ::signal(signal, SIG_DFL);
    }
};

}  // namespace vyra::test

QTEST_MAIN(vyra::test::QuitSignalNotifierTest)
#include "QuitSignalNotifierTest.moc"
