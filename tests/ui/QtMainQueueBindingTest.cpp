// The Qt event loop serves the main queue: posts from other threads and
// queue timers run without anyone polling.
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/MainQueue.h"
#include "platform/Timer.h"
#include "ui/QtMainQueueBinding.h"

namespace vyra::test {

class QtMainQueueBindingTest : public QObject {
    Q_OBJECT

private slots:
    void postsAndTimersRunFromTheEventLoop();
};

void QtMainQueueBindingTest::postsAndTimersRunFromTheEventLoop() {
    QtMainQueueBinding binding;
    QVERIFY(binding.IsValid());
    std::atomic<int> posted{0};
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) MainQueue::Shared().Post([&posted] { ++posted; });
    });
    poster.join();
    QVERIFY(QTest::qWaitFor([&] { return posted.load() == 3; }, 2000));

    int ticks = 0;
    auto timer = Timer::Schedule(MainQueue::Shared(), std::chrono::milliseconds{20}, true,
                                 [&ticks] { ++ticks; });
    QVERIFY(QTest::qWaitFor([&] { return ticks >= 3; }, 3000));
    timer->Invalidate();
}

}  // namespace vyra::test

QTEST_MAIN(vyra::test::QtMainQueueBindingTest)
#include "QtMainQueueBindingTest.moc"
