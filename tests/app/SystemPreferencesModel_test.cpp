/*
 * Drives the preferences model against stored camera settings, a real source manager that is never
 * started, and an in-memory analytics sink. Tests write settings through the environment or the
 * model, then read them back through the model, AppSettings or the recorded events. The clock is
 * manual and the cloud address is a loopback one, so nothing here depends on real time or an
 * outside service.
 */
#include "app/SystemPreferencesModel.h"

#include "app/CaptureSourceFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/VyraSourceManager.h"
#include "capture/FixedCaptureDeviceCatalog.h"
#include "cloud/CloudUploadManager.h"
#include "core/AppSettings.h"
#include "core/MemoryAnalyticsSink.h"
#include "core/PXAnalytics.h"
#include "net/NetworkParts.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

class SystemPreferencesModelTest : public ::testing::Test {
protected:
    // The thread that builds the fixture also runs the test, so it becomes the queue's main thread
    // before any test uses the model.
    SystemPreferencesModelTest() { m_queue.BindToCurrentThread(); }
    ~SystemPreferencesModelTest() override {
        // The analytics session is reached through static calls and would otherwise outlast this
        // test. Work still queued then runs while the members it may use exist, since they are
        // destroyed only after this body.
        PXAnalytics::stopSessionForTesting();
        m_queue.RunPending();
    }

    std::vector<std::string> EventNames() const {
        std::vector<std::string> names;
        for (const auto& event : m_sink->Events()) names.push_back(event.name);
        return names;
    }

    ManualClock m_clock;
    test::CameraTestEnvironment m_env{m_clock, "preferences-test"};
    MainQueue m_queue{m_clock};
    FixedCaptureDeviceCatalog m_catalog;
    HttpClient m_http{m_queue, HttpClient::Options{}};
    CloudUploadManager m_cloud{m_queue, m_http, "https://127.0.0.1:1"};
    CaptureSourceFactory m_kinds{m_catalog, m_queue, m_clock};
    VyraSourceManager m_manager{m_queue, std::make_shared<NetworkParts>(m_clock), m_kinds,
                                m_cloud};
    NotificationCenter m_center;
    std::shared_ptr<MemoryAnalyticsSink> m_sink = std::make_shared<MemoryAnalyticsSink>();
    // Comes last because members are initialised in declaration order and the model is handed the
    // manager, center, catalog and sink above.
    SystemPreferencesModel m_model{m_manager, m_center, m_catalog, m_sink};
};

// Every start reports the counts, the advanced settings, then four events
// per stored local or network camera, camera by camera.
TEST_F(SystemPreferencesModelTest, StartAnalyticsComeInTheirOrder) {
    ASSERT_TRUE(m_env.IsReady());
    // The argument is the last camera index, not a count: 1 stores cameras 0 and 1. Camera 1 is
    // then overwritten as a network camera, giving one of each kind.
    ASSERT_TRUE(m_env.SaveCameras(1));
    CameraSettings network(1);
    network.type = 1;
    network.mjpegURL = "http://127.0.0.1:1/video.mjpg";
    network.motionDetectionZoneGridSize = 4;
    ASSERT_TRUE(network.Save(1, "test"));
    m_model.StartAnalyticsSession();

    m_model.LogStartAnalytics();

    const std::vector<std::string> perCamera = {"Camera Capture Settings",
                                                "Camera Detection Settings",
                                                "Camera Schedule Settings", "Camera Cloud Settings"};
    // Two general events and four for each of two cameras make ten: camera 0 fills places 2 to 5
    // and camera 1 places 6 to 9. The checks on events[2] and events[6] rely on this.
    std::vector<std::string> expected = {"Camera Counts", "Advanced Settings"};
    for (int camera = 0; camera < 2; ++camera)
        expected.insert(expected.end(), perCamera.begin(), perCamera.end());
    EXPECT_EQ(expected, EventNames());

    const auto events = m_sink->Events();
    // Asserted, not expected, because the fixed indices below would run past the end of a shorter
    // list.
    ASSERT_EQ(expected.size(), events.size());
    const auto attribute = [](const MemoryAnalyticsSink::RecordedEvent& event,
                              const std::string& key) -> AnalyticsValue {
        for (const auto& [name, value] : event.attributes) {
            if (name == key)
                return value;
        }
        // An absent attribute becomes a text that matches no expected value, so the comparison
        // fails and shows the reason.
        return std::string("<missing>");
    };
    EXPECT_EQ(AnalyticsValue(int64_t{1}), attribute(events[0], "USB Camera Count"));
    EXPECT_EQ(AnalyticsValue(int64_t{1}), attribute(events[0], "Network Camera Count"));
    EXPECT_EQ(AnalyticsValue(std::string("USB")), attribute(events[2], "Type"));
    EXPECT_EQ(AnalyticsValue(std::string("Network")), attribute(events[6], "Type"));
}

TEST_F(SystemPreferencesModelTest, CameraListKeepsBetweenOneAndSixteen) {
    ASSERT_TRUE(m_env.IsReady());
    ASSERT_TRUE(m_env.SaveCameras(0));
    // The only camera cannot be removed, so the count stays at 1.
    EXPECT_FALSE(m_model.RemoveCamera(0));
    EXPECT_EQ(1, m_model.CameraCount());
    // AddCamera returns the new camera's index, which equals the count before the call: the first
    // gives 1, the last kMaxCameras - 1. Once full it returns nullopt and leaves the count alone.
    for (int expected = 1; expected < PreferencesModel::kMaxCameras; ++expected)
        EXPECT_EQ(expected, m_model.AddCamera());
    EXPECT_EQ(PreferencesModel::kMaxCameras, m_model.CameraCount());
    EXPECT_EQ(std::nullopt, m_model.AddCamera());
    EXPECT_EQ(PreferencesModel::kMaxCameras, m_model.CameraCount());
    EXPECT_TRUE(m_model.RemoveCamera(3));
    EXPECT_EQ(PreferencesModel::kMaxCameras - 1, m_model.CameraCount());
}

TEST_F(SystemPreferencesModelTest, StartNeedsLoginsPasswordsAndNetworkUrls) {
    ASSERT_TRUE(m_env.IsReady());
    ASSERT_TRUE(m_env.SaveCameras(1));
    EXPECT_TRUE(m_model.StartAllowed());
    EXPECT_TRUE(m_model.AllCameraLoginsAndPasswordsSet());

    CameraSettings network = m_model.ReadCamera(1);
    // A network camera without a URL blocks the start, yet its login and password are still there,
    // so the two checks must answer differently.
    network.type = 1;
    ASSERT_TRUE(m_model.SaveCamera(1, network, "test"));
    EXPECT_FALSE(m_model.StartAllowed());
    EXPECT_TRUE(m_model.AllCameraLoginsAndPasswordsSet());

    CameraSettings noPassword = m_model.ReadCamera(0);
    noPassword.password.clear();
    ASSERT_TRUE(m_model.SaveCamera(0, noPassword, "test"));
    EXPECT_FALSE(m_model.AllCameraLoginsAndPasswordsSet());
}

TEST_F(SystemPreferencesModelTest, AppOptionsRoundTrip) {
    ASSERT_TRUE(m_env.IsReady());
    // Starting from the stored options keeps the fields not set here at valid values, and the
    // comparison below covers them too.
    PreferencesModel::AppOptions options = m_model.ReadAppOptions();
    options.autoStart = true;
    options.skipMenuBarNotice = true;
    options.portRangeSet = true;
    options.portRangeStart = 14000;
    options.portRangeEnd = 14010;
    options.disableLANOnlyConnectivity = true;
    m_model.SaveAppOptions(options);
    EXPECT_EQ(options, m_model.ReadAppOptions());
    // Read past the model, to show that saving reached the shared settings and not just the
    // model's own state.
    EXPECT_TRUE(AppSettings::GetSkipMenuBarNotice());
    EXPECT_EQ(14010, AppSettings::GetPortRangeEnd());
}

TEST_F(SystemPreferencesModelTest, NotificationsReachSubscribersUntilTheTokenGoes) {
    int calls = 0;
    // The token holds the subscription: the first post calls the observer during Post, without the
    // queue running, and after Reset the second reaches nobody.
    ObserverToken token = m_model.Subscribe(kReceivedPongNotification,
                                            [&calls](const Notification&) { ++calls; });
    m_center.Post(ReceivedPongNotification());
    token.Reset();
    m_center.Post(ReceivedPongNotification());
    EXPECT_EQ(1, calls);
}

TEST_F(SystemPreferencesModelTest, QuitWithNothingRunningEndsAtOnce) {
    // With a wait of zero, true is possible only if there is nothing to wait for.
    EXPECT_TRUE(m_model.StopSourcesForQuit(std::chrono::milliseconds{0}));
}

}  // namespace
}  // namespace vyra
