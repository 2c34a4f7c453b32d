// The RTSP camera session against a GStreamer RTSP server on 127.0.0.1
// (tests/peers/RtspTestServer.py): H.264 video with G.711 audio behind Basic
// authentication, a video-only stream, an Opus track the session does not
// take, and a server that dies and comes back. The session's silence rule
// runs on a manual clock that the test advances; real time passes only
// while frames are awaited. The session gets a main queue of its own that is
// never run, so no ONVIF client is made (the server speaks no ONVIF).
#include "capture/RTSPCaptureSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CameraSettings.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "media/OfflineImage.h"
#include "peers/RtspTestServer.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/SystemLog.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using Audio = testing::RtspTestServer::Audio;

constexpr int kCamera = 3;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

class RtspCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::RtspTestServer::Available())
            GTEST_SKIP() << "GStreamer's RTSP server for /usr/bin/python3 is missing "
                            "(scripts/setup installs it)";
        ASSERT_TRUE(m_environment.IsReady());
        ASSERT_TRUE(m_environment.SaveCameras(kCamera));
        FrameHub::ClearAll();
        SystemLog::SetSinkForTesting([this](int, std::string_view line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.emplace_back(line);
        });
    }
    void TearDown() override {
        m_session.reset();
        m_server.reset();
        SystemLog::SetSinkForTesting({});
        FrameHub::ClearAll();
    }

    void StartServer(Audio audio, const std::string& user = "", const std::string& password = "") {
        testing::RtspTestServer::Options options;
        options.audio = audio;
        options.width = kWidth;
        options.height = kHeight;
        options.user = user;
        options.password = password;
        m_server = std::make_unique<testing::RtspTestServer>(options);
        ASSERT_TRUE(m_server->Start());
    }
    // The camera as a user enters it: host, port and path, credentials apart.
    void StartSession(const std::string& login = "", const std::string& password = "") {
        CameraSettings settings(kCamera);
        settings.type = 1;
        settings.mjpegType = 2;
        settings.mjpegURL = m_server->HostAndPath();
        settings.mjpegLogin = login;
        settings.mjpegPass = password;
        ASSERT_TRUE(settings.Save(kCamera, "test"));
        m_session = std::make_unique<RTSPCaptureSession>(kCamera, m_sessionQueue, m_clock);
        m_session->Start();
    }

    // Frames counted by the hub since the last ClearAll.
    int32_t FrameCount() {
        FrameHub::FrameForViewer(kCamera, m_counter, 1);
        return m_counter;
    }
    // Runs the main queue and gathers live audio until done() or the time-out.
    bool Drive(const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            MainQueue::Shared().RunPending();
            for (AudioSample& sample : CameraStatusTable::TakeLiveAudio(kCamera))
                m_audio.push_back(std::move(sample));
            if (done())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool FramesFlow(int32_t more) {
        const int32_t target = FrameCount() + more;
        return Drive([&] { return FrameCount() >= target; });
    }
    int LogCount(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        int count = 0;
        for (const std::string& line : m_log) count += line == text;
        return count;
    }

    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock, "rtsp-camera-test"};
    MainQueue m_sessionQueue{m_clock};
    std::unique_ptr<testing::RtspTestServer> m_server;
    std::unique_ptr<RTSPCaptureSession> m_session;
    int32_t m_counter = 0;
    std::vector<AudioSample> m_audio;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

TEST_F(RtspCameraTest, VideoAndG711AudioReachTheHubAndTheLiveTable) {
    struct Case {
        const char* what;
        Audio audio;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"mu-law, Basic", Audio::kMulaw, "admin", "secret"},
        // "/", "@" and "?" in the password must not move the credentials.
        {"A-law, Basic, awkward password", Audio::kAlaw, "admin", "p/ss@rd?x"},
        {"video only", Audio::kNone, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameHub::ClearAll();
        m_counter = 0;
        m_audio.clear();
        StartServer(c.audio, c.user, c.password);
        StartSession(c.user, c.password);
        ASSERT_TRUE(FramesFlow(10)) << CameraStatusTable::GetNetworkCameraError(kCamera);
        // The bare host and path was saved with the scheme in front.
        EXPECT_EQ(m_server->Url(), CameraSettings(kCamera).mjpegURL);
        const PixelBuffer frame = FrameHub::LatestFrame(kCamera);
        EXPECT_EQ(kWidth, frame.Width());
        EXPECT_EQ(kHeight, frame.Height());
        if (c.audio == Audio::kNone) {
            EXPECT_TRUE(m_audio.empty());
        } else {
            ASSERT_TRUE(Drive([&] { return m_audio.size() >= 5; }));
            for (const AudioSample& sample : m_audio) {
                EXPECT_EQ(8000, sample.SampleRate());
                EXPECT_EQ(1, sample.Channels());
                EXPECT_EQ(32, sample.BitsPerChannel());
                EXPECT_GT(sample.Data().Length(), 0u);
            }
            // The test tone is not silence.
            float peak = 0;
            for (const AudioSample& sample : m_audio) {
                const auto* values = reinterpret_cast<const float*>(sample.Data().Data());
                for (size_t i = 0; i < sample.Data().Length() / 4; ++i)
                    peak = std::max(peak, std::abs(values[i]));
            }
            EXPECT_GT(peak, 0.1f);
        }
        m_session->Stop();
        m_session->WaitUntilIdle();
        m_session.reset();
        m_server.reset();
    }
}

TEST_F(RtspCameraTest, WrongPasswordIsReportedAndNothingFlows) {
    StartServer(Audio::kNone, "admin", "secret");
    StartSession("admin", "wrong");
    // The failed open leaves the error text; the run then waits for the watchdog.
    ASSERT_TRUE(Drive([] {
        return CameraStatusTable::GetNetworkCameraError(kCamera).rfind(
                   "openInputStreamWithURL ERROR - ", 0) == 0;
    }));
    EXPECT_EQ(0, FrameCount());
    std::lock_guard<std::mutex> lock(m_logMutex);
    for (const std::string& line : m_log) EXPECT_EQ(std::string::npos, line.find("wrong")) << line;
}

TEST_F(RtspCameraTest, DeadServerGoesOfflineAndReconnectsWhenBack) {
    StartServer(Audio::kMulaw);
    StartSession();
    ASSERT_TRUE(FramesFlow(5));

    m_server->Stop();
    // Either the read loop notices the closed connection first (the tick
    // then restarts a run that cannot open) or the silence rule stops the
    // run; within two ticks of silence the camera is shown offline.
    for (int tick = 0; tick < 2 && !IsOfflineImage(FrameHub::LatestJpeg(kCamera)); ++tick) {
        m_clock.Advance(11s);
        m_session->CheckStatus();
        m_session->WaitUntilIdle();
    }
    EXPECT_TRUE(IsOfflineImage(FrameHub::LatestJpeg(kCamera)));
    EXPECT_TRUE(m_session->IsStopped());
    EXPECT_EQ(0u, FrameHub::LatestFrame(kCamera).DataSize());

    ASSERT_TRUE(m_server->Start());
    m_session->CheckStatus();
    EXPECT_FALSE(m_session->IsStopped());
    ASSERT_TRUE(FramesFlow(5)) << CameraStatusTable::GetNetworkCameraError(kCamera);
    EXPECT_EQ(kWidth, FrameHub::LatestFrame(kCamera).Width());
    // Packets keep the silence clock fresh: ticks 16 s after the restart
    // leave the run alone.
    for (int tick = 0; tick < 2; ++tick) {
        m_clock.Advance(8s);
        ASSERT_TRUE(FramesFlow(2));
        m_session->CheckStatus();
        EXPECT_FALSE(m_session->IsStopped());
    }
}

TEST_F(RtspCameraTest, RestartRightAfterASilenceStopKeepsTheNewRun) {
    StartServer(Audio::kNone);
    StartSession();
    ASSERT_TRUE(FramesFlow(5));
    // The silence stop and the restart come before the old loop has seen
    // its token; its end must not stop the new run.
    m_clock.Advance(11s);
    m_session->CheckStatus();
    ASSERT_TRUE(m_session->IsStopped());
    m_session->CheckStatus();
    ASSERT_FALSE(m_session->IsStopped());
    ASSERT_TRUE(FramesFlow(10)) << CameraStatusTable::GetNetworkCameraError(kCamera);
    EXPECT_FALSE(m_session->IsStopped());
}

TEST_F(RtspCameraTest, TheSystemLogTellsOfTheCaptureOpenedLostAndBack) {
    StartServer(Audio::kNone, "admin", "Top/Secret@1");
    StartSession("admin", "Top/Secret@1");
    ASSERT_TRUE(FramesFlow(5));
    m_clock.Advance(11s);
    m_session->CheckStatus();
    ASSERT_TRUE(m_session->IsStopped());
    m_session->CheckStatus();
    ASSERT_TRUE(FramesFlow(5)) << CameraStatusTable::GetNetworkCameraError(kCamera);

    std::lock_guard<std::mutex> lock(m_logMutex);
    std::vector<std::string> capture;
    for (const std::string& line : m_log) {
        if (line.rfind("camera 3: RTSP capture", 0) == 0)
            capture.push_back(line);
        EXPECT_EQ(std::string::npos, line.find("Secret")) << line;
        EXPECT_EQ(std::string::npos, line.find("rtsp://")) << line;
    }
    EXPECT_EQ((std::vector<std::string>{"camera 3: RTSP capture opened",
                                        "camera 3: RTSP capture lost (no data for 10 s)",
                                        "camera 3: RTSP capture back"}),
              capture);
}

TEST_F(RtspCameraTest, OpusTrackIsReportedOnceAndVideoPlays) {
    StartServer(Audio::kOpus);
    StartSession();
    ASSERT_TRUE(FramesFlow(20));
    EXPECT_EQ(1, LogCount("ERROR: Unknown audio codec: opus"));
    EXPECT_EQ("ERROR: Unknown audio codec: opus",
              CameraStatusTable::GetNetworkCameraError(kCamera));
    EXPECT_TRUE(m_audio.empty());

    // Once per session object, also across runs.
    m_session->Stop();
    m_session->WaitUntilIdle();
    m_session->Start();
    ASSERT_TRUE(FramesFlow(20));
    EXPECT_EQ(1, LogCount("ERROR: Unknown audio codec: opus"));
}

}  // namespace
}  // namespace vyra
