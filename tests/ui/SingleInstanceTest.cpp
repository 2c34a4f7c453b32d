// One copy per user: a second claim in the same folder hands over.
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

#include "ui/SingleInstance.h"

namespace vyra::test {

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void secondLaunchHandsOverToTheFirst() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        SingleInstance first(folder.path());
        QCOMPARE(first.claim(), SingleInstance::Role::First);
        QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

        // The second launch blocks in its hand-over, as a process of its own would.
        std::atomic<int> role{-1};
        std::thread second([&] {
            SingleInstance other(folder.path());
            role = static_cast<int>(other.claim());
        });
        QVERIFY(QTest::qWaitFor([&] { return role.load() != -1; }, 10000));
        second.join();
        QCOMPARE(role.load(), static_cast<int>(SingleInstance::Role::HandedOver));
        QVERIFY(QTest::qWaitFor([&] { return reopened.count() == 1; }, 2000));
    }

    void anythingButTheRequestIsIgnored() {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QCOMPARE(first.claim(), SingleInstance::Role::First);
        QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
        QLocalSocket socket;
        socket.connectToServer(first.serverPath());
        QVERIFY(socket.waitForConnected(1000));
        socket.write("raise the window please\n");
        QVERIFY(QTest::qWaitFor(
            [&] { return socket.state() == QLocalSocket::UnconnectedState; }, 2000));
        QCOMPARE(reopened.count(), 0);
    }

    void aLockLeftByNobodyIsTakenOver() {
        QTemporaryDir folder;
        {
            SingleInstance gone(folder.path());
            QCOMPARE(gone.claim(), SingleInstance::Role::First);
        }
        SingleInstance next(folder.path());
        QCOMPARE(next.claim(), SingleInstance::Role::First);
    }
};

}  // namespace vyra::test

QTEST_MAIN(vyra::test::SingleInstanceTest)
#include "SingleInstanceTest.moc"
