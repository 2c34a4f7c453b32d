/*
 * Checks that the camera status functions turn each call into a notification that waits on the
 * main queue instead of being delivered inside the call. The fixture swaps in a settings store of
 * its own, binds the main queue to the test thread and records what its observers receive. A test
 * then calls a bridge function, runs the queue through Drain and compares the recorded
 * notifications, or the error text and settings kept behind them. Error texts outlive a single
 * test, so tests that set one also clear it.
 */
#include "core/CameraStatusBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CameraSettings.h"
#include "core/HostName.h"
#include "core/Notifications.h"
#include "core/SettingsStore.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

// Every notification name of the core, observed on the main queue.
const char* const kAllNames[] = {
    kCameraSettingsUpdatedNotification,
    kReceivedPongNotification,
    kProbedUrlUpdatedNotification,
    kReceivedVideoFrameNotification,
    kReceivedNetworkCameraErrorNotification,
    kPublicProxyStatusNotification,
    kAutoConfigRouterCompleteNotification,
    kMotionDetectedNotification,
    kSoundDetectedNotification,
    kDetectionSettingsUpdatedNotification,
    kPTZNotification,
    CloudUploadErrorNotification,
};

class CameraStatusBridgeTest : public ::testing::Test {
protected:
    // The store goes in before anything here can read settings, and the queue is bound to this
    // thread before it is run.
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_store = std::make_unique<UserDefaults>(m_folder.Path() / "defaults.json");
        SetSettingsStoreForTesting(m_store.get());
        SetHostNameProviderForTesting([] { return std::string("bench"); });
        MainQueue::Shared().BindToCurrentThread();
        // Runs tasks that were already queued while no observer of this fixture exists, so they
        // can't be counted as results of the test.
        Drain();
        for (const char* name : kAllNames) {
            // The callbacks capture this, so none of them may run once the fixture is gone.
            // TearDown drops the tokens first for that reason.
            m_tokens.push_back(NotificationCenter::Default().AddObserver(
                name, [this](const Notification& notification) {
                    m_received.push_back(notification);
                    m_threads.push_back(std::this_thread::get_id());
                }));
        }
    }

    // The order matters: observers go first, then leftover notifications run unrecorded, then
    // settings are flushed while the store is still installed. Only after that is the raw pointer
    // to m_store withdrawn, since m_store is destroyed with the fixture.
    void TearDown() override {
        m_tokens.clear();
        Drain();
        FlushSettings();
        SetSettingsStoreForTesting(nullptr);
        SetHostNameProviderForTesting({});
    }

    // Runs the queue on the calling thread and swaps the record out, so each call returns only
    // what arrived since the last one. m_threads is not emptied here.
    std::vector<Notification> Drain() {
        MainQueue::Shared().RunPending();
        std::vector<Notification> received;
        received.swap(m_received);
        return received;
    }

    // Declared before m_store, so it is destroyed after the store whose file lives in it.
    test::TempFolder m_folder{"vyra-bridge"};
    std::unique_ptr<UserDefaults> m_store;
    std::vector<ObserverToken> m_tokens;
    std::vector<Notification> m_received;
    // One entry per delivery, in order. After a Drain its indexes no longer line up with
    // m_received.
    std::vector<std::thread::id> m_threads;
};

struct PosterCase {
    const char* what;
    std::function<void()> post;
    const char* name;
    const char* key;  // null: no user info
    // Compared only when key is set.
    NotificationValue value;
};

// Each row posts once, checks that nothing has arrived yet, then drains and expects exactly one
// notification with no sender.
TEST_F(CameraStatusBridgeTest, EachPosterQueuesItsNotificationForTheMainQueue) {
    using namespace CameraStatusBridge;
    const PosterCase cases[] = {
        {"pong", [] { PostPong(); }, kReceivedPongNotification, nullptr, {}},
        {"probed url", [] { PostProbedUrlUpdated(3); }, kProbedUrlUpdatedNotification,
         kCameraIndexKey, int64_t{3}},
        {"network camera error", [] { SetNetworkCameraError(5, "offline"); },
         kReceivedNetworkCameraErrorNotification, kCameraIndexKey, int64_t{5}},
        {"public proxy",
         [] { PostPublicProxyStatus(); },
         kPublicProxyStatusNotification,
         nullptr,
         {}},
        {"router",
         [] { PostAutoConfigRouterComplete(); },
         kAutoConfigRouterCompleteNotification,
         nullptr,
         {}},
        {"motion", [] { PostMotionDetected(true); }, kMotionDetectedNotification,
         kMotionDetectedKey, true},
        {"sound", [] { PostSoundDetected(false); }, kSoundDetectedNotification, kSoundDetectedKey,
         false},
        {"detection settings", [] { PostDetectionSettingsUpdated(15); },
         kDetectionSettingsUpdatedNotification, kCameraIndexKey, int64_t{15}},
        {"pan/tilt", [] { PostPTZ(7, 4); }, kPTZNotification, kPTZKey, int64_t{4}},
        {"cloud error", [] { SetCloudUploadError(2, "login failed"); },
         CloudUploadErrorNotification, "CameraIndex", int64_t{2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.post();
        // Posting happens on the same thread that owns the queue, so this would catch a shortcut
        // that delivers at once on the main thread.
        EXPECT_TRUE(m_received.empty()) << "delivered before the main queue ran";
        const auto received = Drain();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].name, c.name);
        EXPECT_EQ(received[0].sender, nullptr);
        if (c.key == nullptr) {
            EXPECT_TRUE(received[0].userInfo.empty());
        } else {
            // Pan/tilt names its camera too.
            ASSERT_EQ(received[0].userInfo.size(), c.name == kPTZNotification ? 2u : 1u);
            EXPECT_EQ(received[0].userInfo.at(c.key), c.value);
            // This compares pointers, not text. It works because the row's name was filled from
            // the same constant.
            if (c.name == kPTZNotification) {
                // For PostPTZ(7, 4) the line above found 4 under kPTZKey; the camera, 7, travels
                // under its own key.
                EXPECT_EQ(received[0].userInfo.at(kCameraIndexKey), NotificationValue{int64_t{7}});
            }
        }
    }
    // Removes the text stored by the last row. That is itself a change and queues a notification,
    // which Drain discards.
    SetCloudUploadError(2, "");
    Drain();
}

// A cloud error is compared with the stored text: "quota" twice gives one notification, "quota!"
// another, and clearing a third. A network camera error posts on every call, so "refused" twice
// gives two.
TEST_F(CameraStatusBridgeTest, CloudErrorPostsOnlyOnAChangeNetworkErrorEveryTime) {
    using namespace CameraStatusBridge;
    SetCloudUploadError(1, "quota");
    SetCloudUploadError(1, "quota");
    EXPECT_EQ(Drain().size(), 1u);
    SetCloudUploadError(1, "quota!");
    EXPECT_EQ(Drain().size(), 1u);
    SetCloudUploadError(1, "");
    EXPECT_EQ(Drain().size(), 1u);
    EXPECT_EQ(CloudUploadError(1), "");

    SetNetworkCameraError(1, "refused");
    SetNetworkCameraError(1, "refused");
    EXPECT_EQ(Drain().size(), 2u);
    EXPECT_EQ(NetworkCameraError(1), "refused");
    SetNetworkCameraError(1, "");
    Drain();
}

// For indexes outside the range, here 16 and -1, the setters queue nothing, and the getter answers
// 16 with empty text instead of failing.
TEST_F(CameraStatusBridgeTest, OutOfRangeCamerasStoreAndPostNothing) {
    using namespace CameraStatusBridge;
    SetNetworkCameraError(16, "x");
    SetCloudUploadError(-1, "x");
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(NetworkCameraError(16), "");
}

TEST_F(CameraStatusBridgeTest, DisableNotifySwitchesOneKindOffThenPostsAfterTheSave) {
    CameraSettings settings(0);
    settings.notifyOnMotion = true;
    settings.notifyOnSound = true;
    ASSERT_TRUE(settings.Save(0, "test"));
    // Drops whatever Save queued, so the two notifications counted below come from DisableNotify
    // alone.
    Drain();

    CameraStatusBridge::DisableNotify(0, CameraStatusBridge::kDisableSound);
    const auto received = Drain();
    ASSERT_EQ(received.size(), 2u);
    // The settings notification comes first, so an observer of the second one can already load the
    // changed settings.
    EXPECT_EQ(received[0].name, kCameraSettingsUpdatedNotification);
    EXPECT_EQ(received[1].name, kDetectionSettingsUpdatedNotification);
    EXPECT_EQ(NotificationCameraIndex(received[1]), 0);
    // Loaded afresh, because the local settings object still holds notifyOnSound as true.
    CameraSettings after(0);
    EXPECT_TRUE(after.notifyOnMotion);
    EXPECT_FALSE(after.notifyOnSound);

    CameraStatusBridge::DisableNotify(0, CameraStatusBridge::kDisableMotion);
    Drain();
    EXPECT_FALSE(CameraSettings(0).notifyOnMotion);
}

TEST_F(CameraStatusBridgeTest, APostFromANetworkThreadArrivesOnTheMainThread) {
    // Joined before the loop starts, so the post is already queued and only its delivery is left
    // to this thread.
    std::thread network([] { CameraStatusBridge::PostProbedUrlUpdated(7); });
    network.join();
    RunLoop loop(MainQueue::Shared());
    // The loop delivers on this thread and stops once something is recorded; five seconds bounds
    // the wait if nothing comes.
    ASSERT_TRUE(loop.RunUntil([this] { return !m_received.empty(); }, std::chrono::seconds(5)));
    ASSERT_EQ(m_threads.size(), 1u);
    EXPECT_EQ(m_threads[0], std::this_thread::get_id());
    EXPECT_EQ(NotificationCameraIndex(m_received[0]), 7);
    m_received.clear();
}

// The address must not change, or two threads could hold different locks for the same state.
TEST_F(CameraStatusBridgeTest, CreateLockKeepsTheSameLock) {
    std::recursive_mutex* first = &CameraStatusBridge::Mutex();
    CameraStatusBridge::CreateLock();
    CameraStatusBridge::CreateLock();
    EXPECT_EQ(&CameraStatusBridge::Mutex(), first);
    // Recursive: the setters work with the lock already held.
    std::lock_guard held(CameraStatusBridge::Mutex());
    CameraStatusBridge::SetCloudUploadError(3, "held");
    EXPECT_EQ(CameraStatusBridge::CloudUploadError(3), "held");
    // The notification queued here stays pending; TearDown runs it after the observers are gone.
    CameraStatusBridge::SetCloudUploadError(3, "");
}

}  // namespace
}  // namespace vyra
