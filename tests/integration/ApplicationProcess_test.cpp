// The whole system as a user runs it: the vyrasource program itself, with no
// display (the offscreen platform), "AutoStart" on and its settings found
// under XDG_CONFIG_HOME: a local camera on FFmpeg's lavfi device (picture
// and tone) and an HTTP camera on lighttpd. Test viewers come in through the
// rendezvous test peer, the cloud stand-in takes the uploads, and SIGTERM
// (what a session logout sends) quits it as the menu's Quit does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "events/EventFiles.h"
#include "integration/EventUploads.h"
#include "integration/NodeViewerTest.h"
#include "peers/CameraWebServers.h"
#include "peers/CloudTestServer.h"
#include "peers/TestViewer.h"
#include "support/FfmpegDecodeCheck.h"

namespace vyra {
namespace {

using namespace test;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Two scenarios run the real program as a child process and judge it only by what its viewers
// receive, what it leaves on disk and how it exits. SetUp prepares the servers and the environment
// before handing over to NodeViewerTest, whose hooks are overridden here to configure both cameras
// and launch the program. The tests then pull frames or record, and end the process through Quit.
// Files are examined after that exit, or after a second start that has to complete what the first
// left behind.
constexpr int kFrames = 10;
constexpr int32_t kChangedSensitivity = 40;
constexpr size_t kLocalCamera = 0;
constexpr size_t kHttpCamera = 1;
constexpr const char* kHttpLogin = "http-viewer@example.com";

class ApplicationProcessTest : public NodeViewerTest {
protected:
    // A missing tool skips the test, while a helper server that fails to start is a failure.
    // Either way the function returns before NodeViewerTest::SetUp. That call comes last because a
    // child process gets its environment when it starts.
    void SetUp() override {
#ifndef VYRA_APP_PATH
        GTEST_SKIP() << "built without the application (VYRA_BUILD_UI=OFF)";
#else
        if (!testing::LighttpdCameraServer::Available())
            GTEST_SKIP() << "lighttpd, htpasswd or ffmpeg is missing (scripts/setup installs them)";
        ASSERT_TRUE(m_cloud.IsRunning()) << "the cloud stand-in did not start (python3, openssl)";
        ASSERT_TRUE(m_http.Start());
        const fs::path runtime = m_folder.Path() / "runtime";
        // The XDG rules want the runtime folder open to its owner only, hence 0700. mkdir also
        // fails if the folder already exists, so success means a fresh one.
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        m_environment.Set("QT_QPA_PLATFORM", "offscreen");
        // The single-instance socket, apart from a copy the user runs.
        m_environment.Set("XDG_RUNTIME_DIR", runtime.string());
        m_environment.Set("VYRA_CLOUD_BASE_URL", m_cloud.BaseUrl());
        m_environment.Set("VYRA_WATCH_ALERT_BASE_URL", m_cloud.BaseUrl());
        m_environment.Set("VYRA_CA_FILE", m_cloud.CaFile());
        NodeViewerTest::SetUp();
#endif
    }

    void LaunchNode() override {
#ifdef VYRA_APP_PATH
        ASSERT_TRUE(m_node->Start({}, VYRA_APP_PATH)) << "could not start " << VYRA_APP_PATH;
#endif
    }

    void ChangeCamera(CameraSettings& settings) override {
        settings.type = 0;
        // The size has to stay in step with the 320 by 240 that ExpectDecodableFrames demands of
        // both cameras.
        settings.lastVideoID = "lavfi:testsrc2=size=320x240:rate=15";
        settings.lastAudioID = "lavfi:sine=frequency=440";
        // Only this camera gets the upload settings; the HTTP camera in AddSettings goes without.
        TurnOnEventUploads(settings);
    }

    void AddSettings() override {
        CameraSettings http;
        http.login = kHttpLogin;
        http.password = kPassword;
        http.description = "HTTP camera";
        http.type = 1;
        http.mjpegType = 0;
        http.mjpegURL = m_http.Url("/stream.cgi");
        http.motionEventsFolder = (m_folder.Path() / "http-events").string();
        // Slot 1 is what makes kHttpCamera the right index for viewers of this camera.
        ASSERT_TRUE(http.Save(1, "test"));
        AppSettings::SetAutoStart(true);
        // The notice would wait for an answer nobody gives.
        AppSettings::SetSkipMenuBarNotice(true);
    }

    // Takes the first subfolder found, in no defined order, so it suits a root holding a single
    // camera folder. The path is empty if there is none.
    fs::path EventFolder() const {
        for (const auto& entry : fs::directory_iterator(EventsRoot()))
            if (entry.is_directory())
                return entry.path();
        return {};
    }

    // Frames of a camera one after the other; they must decode as VP8 of
    // the camera's size.
    void ExpectDecodableFrames(TestViewer& viewer, const std::string& name) {
        // Frames left from an earlier request would otherwise be written to the file and counted
        // in the size check.
        viewer.VideoFrames().clear();
        ASSERT_NO_FATAL_FAILURE(RequestFrames(viewer, true, kFrames, std::nullopt));
        for (const TestViewer::VideoFrame& frame : viewer.VideoFrames())
            EXPECT_EQ(std::make_pair(frame.width, frame.height), std::make_pair(320u, 240u));
        const fs::path file = m_folder.Path() / (name + ".ivf");
        ASSERT_TRUE(TestViewer::WriteIvf(file, viewer.VideoFrames()));
        const CommandResult decoded = DecodeWithFfmpeg(file);
        EXPECT_EQ(decoded.exitCode, 0);
        // The output is checked besides the exit code because ffmpeg can report damaged frames and
        // still exit with 0.
        EXPECT_EQ(decoded.output, "") << "no complaint";
    }

    // SIGTERM, as a logout sends it: a clean exit, and no crash report.
    void Quit() {
        // Viewers go before the signal, so a test must not use its viewer pointers once Quit has
        // been called.
        m_viewers.clear();
        ASSERT_TRUE(m_node->Signal(SIGTERM));
        // An empty optional fails the comparison just as a nonzero code does. Being an EXPECT, it
        // still lets the search for crash reports run.
        EXPECT_EQ(m_node->WaitForExit(kExitWait), std::optional<int>(0));
        const fs::path state = m_folder.Path() / "state" / "VyraSource";
        if (fs::exists(state)) {
            // rfind from position 0 matches only at the start of the name: "crash-1.txt" gives 0
            // and fails, "old-crash-1.txt" gives npos and passes.
            for (const auto& entry : fs::directory_iterator(state))
                EXPECT_NE(entry.path().filename().string().rfind("crash-", 0), 0u) << entry.path();
        }
    }

    testing::CloudTestServer m_cloud;
    testing::LighttpdCameraServer m_http{testing::LighttpdCameraServer::Auth::kNone, "", ""};
};

TEST_P(ApplicationProcessTest, ServesBothCamerasUploadsAnEventAndSavesAChange) {
    TestViewer* local = AddViewer(1, kLocalCamera);
    ASSERT_NE(local, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectDecodableFrames(*local, "local"));
    TestViewer* http = AddViewer(2, kHttpCamera, false);
    ASSERT_NE(http, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectDecodableFrames(*http, "http"));
    // The description proves that the viewer reached the second camera, since both deliver
    // pictures of the same size.
    EXPECT_EQ(http->SourceSettingsReceived().front().description, "HTTP camera");

    // Starting from a copy of the received settings keeps all other values as they were, so the
    // sensitivity is the only change sent.
    TestViewer::SourceSettings changed = local->SourceSettingsReceived().front();
    changed.motionSensitivity = kChangedSensitivity;
    local->SendSourceSettings(changed);

    ASSERT_NO_FATAL_FAILURE(RecordEvent(*local, 3s));
    // The callback makes the wait for uploads go through PumpFor, so the test's peers are still
    // served meanwhile.
    ExpectEventUploads(m_cloud, [this](std::chrono::milliseconds span) { PumpFor(span); });

    ASSERT_NO_FATAL_FAILURE(Quit());
    std::ifstream in(Defaults());
    // With exceptions off, a missing or broken file yields a discarded value, which the is_object
    // check turns into an ordinary test failure.
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(document.is_object());
    ASSERT_TRUE(document.contains("Cameras") && document["Cameras"].is_array());
    ASSERT_EQ(document["Cameras"].size(), 2u);
    // The default of -1 makes an absent key fail too, as it can't equal 40.
    EXPECT_EQ(document["Cameras"][0].value("MotionDetectionSensitivity", -1), kChangedSensitivity);
}

TEST_P(ApplicationProcessTest, AQuitWhileRecordingIsFinishedIntoAWebmByTheNextStart) {
    TestViewer* local = AddViewer(1, kLocalCamera);
    ASSERT_NE(local, nullptr);
    ASSERT_NO_FATAL_FAILURE(RecordFor(*local, 3s));
    ASSERT_NO_FATAL_FAILURE(Quit());

    // The second start uses the same folders, so it finds the recording the first process left; no
    // viewer is connected this time.
    ASSERT_NO_FATAL_FAILURE(StartNode());
    const fs::path folder = EventFolder();
    ASSERT_FALSE(folder.empty());
    std::vector<std::string> webm;
    const auto deadline = SteadyClock::now() + kWait;
    while (SteadyClock::now() < deadline) {
        webm = ListEventFiles(folder.string(), "webm");
        // A webm alone is not the end: the loop also waits until no nfo is left. On a timeout the
        // last listing stays in webm for the assertions below.
        if (!webm.empty() && ListEventFiles(folder.string(), "nfo").empty())
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(webm.size(), 1u);
    EXPECT_TRUE(ListEventFiles(folder.string(), "nfo").empty()) << "no event left open";
    const CommandResult check = DecodeWithFfmpeg(folder / webm[0]);
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.output, "") << "ffprobe reads it without a complaint";
    ASSERT_NO_FATAL_FAILURE(Quit());
}

// One mode is enough to instantiate the suite; its name becomes the last part of each test's name.
INSTANTIATE_TEST_SUITE_P(Sessions, ApplicationProcessTest,
                         ::testing::Values(Mode{"plain", 0, false}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vyra
