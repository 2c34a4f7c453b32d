// The orchestrator's rules and the upload wiring as the shipped program runs
// them: vyra-testnode builds the same Application as the window, so its
// watchdog, capture kinds and uploaders are the real ones. Everything runs
// on real time against real peers on loopback (the rendezvous test peer, the
// TLS cloud stand-in); waits are generous bounds, never measurements.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "integration/EventUploads.h"
#include "integration/NodeViewerTest.h"
#include "peers/CloudTestServer.h"

namespace vyra::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A camera with motion alerts, watch alerts and cloud uploads on, against
// the cloud stand-in: what the recorder and the frame hub hand on reaches
// the services through the uploaders the Application installed.
class CloudNodeTest : public NodeViewerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cloud.IsRunning()) << "the cloud stand-in did not start (python3, openssl)";
        m_environment.Set("VYRA_CLOUD_BASE_URL", m_cloud.BaseUrl());
        m_environment.Set("VYRA_WATCH_ALERT_BASE_URL", m_cloud.BaseUrl());
        NodeViewerTest::SetUp();
    }

    std::vector<std::string> NodeArguments() const override {
        std::vector<std::string> arguments = NodeViewerTest::NodeArguments();
        arguments.insert(arguments.end(), {"--ca-file", m_cloud.CaFile()});
        return arguments;
    }

    void ChangeCamera(CameraSettings& settings) override { TurnOnEventUploads(settings); }

    testing::CloudTestServer m_cloud;
};

TEST_P(CloudNodeTest, AnEventsImagesAndVideoAndAWatchAlertImageArrive) {
    TestViewer* viewer = AddViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_NO_FATAL_FAILURE(RecordEvent(*viewer, 3s));
    const std::vector<nlohmann::json> requests =
        ExpectEventUploads(m_cloud, [this](std::chrono::milliseconds span) { PumpFor(span); });
    EXPECT_GT(CountPath(requests, "login.php"), 0u);
    EXPECT_EQ(NodeLogText().find("secret"), std::string::npos) << "no password in the log";
}

// A local camera whose device stops delivering: the watchdog drops it and
// its network thread at the first 10 s tick past 30 s of silence and builds
// both again 5 s later, and the new thread serves viewers.
class LocalWatchdogNodeTest : public NodeViewerTest {
protected:
    void ChangeCamera(CameraSettings& settings) override {
        settings.type = 0;
        settings.lastVideoID = "lavfi:testsrc2=size=160x120:rate=15:duration=3";
        // Viewers are served once the camera has live audio.
        settings.lastAudioID = "lavfi:sine=frequency=440:duration=3";
        settings.detectMotion = false;
    }
};

TEST_P(LocalWatchdogNodeTest, ASilentDeviceIsReplacedAfterThirtySeconds) {
    const auto started = SteadyClock::now();
    const std::string restart = "camera 0: capture silent for 30 s, restarting it";
    while (NodeLogText().find(restart) == std::string::npos && SteadyClock::now() < started + 70s)
        std::this_thread::sleep_for(200ms);
    const auto restartedAfter = SteadyClock::now() - started;
    ASSERT_NE(NodeLogText().find(restart), std::string::npos) << NodeLogText();
    // The device went quiet 3 s in; the first tick with more than 30 s of
    // silence is the one at 40 s (real time: a loose lower bound only).
    EXPECT_GT(restartedAfter, 30s);

    // 5 s later the camera has a new network thread, which registers again.
    std::this_thread::sleep_for(6s);
    m_peer.Clear();
    EXPECT_FALSE(m_peer.WaitFor(WithOpcode(PeerOps::kPing, 0), 1, 15s).empty())
        << "the new network thread never pinged";
    EXPECT_EQ(NodeLogText().find(restart), NodeLogText().rfind(restart)) << "replaced once";
}

const auto kPlain = ::testing::Values(PlainMode());
INSTANTIATE_TEST_SUITE_P(Sessions, CloudNodeTest, kPlain, ModeName);
INSTANTIATE_TEST_SUITE_P(Sessions, LocalWatchdogNodeTest, kPlain, ModeName);

}  // namespace
}  // namespace vyra::test
