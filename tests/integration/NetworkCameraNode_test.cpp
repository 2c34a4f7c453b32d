// Network cameras through the whole node, watched and heard by a test
// viewer (live VP8 and Vorbis, the sound judged by ffmpeg): an HTTP camera
// of the CGI family on lighttpd (MJPEG at /cgi/mjpg/mjpeg.cgi, multipart PCM
// with the 28-byte prefix at /cgi/audio/audio.cgi), read on the camera's
// network thread, and an RTSP camera on GStreamer's RTSP server (H.264 and
// u-law), read by the node's RTSP session.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/CameraSettings.h"
#include "integration/NodeViewerTest.h"
#include "peers/CameraWebServers.h"
#include "peers/RtspTestServer.h"
#include "peers/TestViewer.h"
#include "support/ToneAnalysis.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Auth = testing::LighttpdCameraServer::Auth;

constexpr int kRate = 8000;
// 1024 samples hold whole periods of it, so the looped part plays on
// without a seam.
constexpr double kToneHz = 500.0;
constexpr int kPartSamples = 1024;
constexpr int kPartsPerFile = 4;

// One part of the camera's audio stream: the family's 28-byte prefix, then
// 16-bit little-endian PCM.
std::string TonePart() {
    std::string pcm(28, '\0');
    for (int i = 0; i < kPartSamples; ++i) {
        const auto value =
            static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * kToneHz * i / kRate)));
        pcm += static_cast<char>(value & 0xff);
        pcm += static_cast<char>((value >> 8) & 0xff);
    }
    return "--audio\r\nContent-Type: audio/pcm\r\nContent-Length: " + std::to_string(pcm.size()) +
           "\r\n\r\n" + pcm + "\r\n";
}

class CameraNodeTest : public NodeViewerTest {
protected:
    // A viewer watches width x height frames with live audio at rate, in
    // which ffmpeg hears a tone of hz.
    void ExpectSeenAndHeard(uint32_t width, uint32_t height, int rate, double hz) {
        TestViewer* viewer = AddViewer();
        ASSERT_NE(viewer, nullptr);
        ASSERT_NO_FATAL_FAILURE(RequestFrames(*viewer, true, 45, true));
        for (const TestViewer::VideoFrame& frame : viewer->VideoFrames())
            EXPECT_EQ(std::make_pair(frame.width, frame.height), std::make_pair(width, height));

        const std::vector<TestViewer::AudioFrame>& audio = viewer->AudioFrames();
        ASSERT_GT(audio.size(), 5u) << "live audio during the frames";
        for (const TestViewer::AudioFrame& frame : audio) {
            EXPECT_EQ(frame.sampleRate, rate);
            EXPECT_EQ(frame.channels, 1);
        }
        const std::filesystem::path ogg = m_folder.Path() / "camera.ogg";
        ASSERT_TRUE(TestViewer::WriteOgg(ogg, viewer->AudioHeaders(), audio));
        std::vector<int16_t> samples;
        ASSERT_NO_FATAL_FAILURE(DecodeOgg(ogg, samples));
        EXPECT_GT(samples.size(), static_cast<size_t>(rate)) << "over a second of sound";
        EXPECT_NEAR(ToneFrequency(samples, rate), hz, 10.0);
        EXPECT_GT(Rms(samples), 2000.0) << "the camera's tone, not silence";
    }
};

class HttpCameraNodeTest : public CameraNodeTest {
protected:
    void SetUp() override {
        if (!testing::LighttpdCameraServer::Available())
            GTEST_SKIP() << "lighttpd, htpasswd or ffmpeg is missing (scripts/setup installs them)";
        ASSERT_TRUE(m_server.Start());
        std::string parts;
        for (int i = 0; i < kPartsPerFile; ++i) parts += TonePart();
        ASSERT_TRUE(m_server.AddDocument("../tone", parts));
        const std::string folder = m_server.Folder().string();
        ASSERT_TRUE(m_server.AddDocument(
            "cgi/mjpg/mjpeg.cgi", "#!/bin/sh\nexec '" + folder + "/www/stream.cgi'\n", true));
        // Half a second of sound every half second, for as long as the
        // reader stays; the marker tells the test that the reader came.
        ASSERT_TRUE(m_server.AddDocument(
            "cgi/audio/audio.cgi",
            "#!/bin/sh\n"
            "printf 'Content-Type: multipart/x-mixed-replace;boundary=audio\\r\\n\\r\\n'\n"
            "touch '" +
                folder +
                "/audio-started'\n"
                "i=0\nwhile [ $i -lt 240 ]; do cat '" +
                folder + "/tone'; sleep 0.5; i=$((i+1)); done\n",
            true));
        NodeViewerTest::SetUp();
    }

    void ChangeCamera(CameraSettings& settings) override {
        settings.type = 1;
        settings.mjpegType = 0;
        settings.mjpegURL = m_server.Url("/cgi/mjpg/mjpeg.cgi");
    }

    // Once the camera's first images came, its audio reader asks for sound.
    bool WaitForAudioReader() {
        const auto giveUp = std::chrono::steady_clock::now() + kStartWait;
        while (std::chrono::steady_clock::now() < giveUp) {
            if (std::filesystem::exists(m_server.Folder() / "audio-started"))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    testing::LighttpdCameraServer m_server{Auth::kNone, "", ""};
};

TEST_P(HttpCameraNodeTest, ViewerSeesTheCameraAndHearsItsMicrophone) {
    ASSERT_TRUE(WaitForAudioReader()) << "the node never asked the camera for sound";
    // The first samples set the camera's live-audio rate; a session made
    // before them would have no live audio.
    std::this_thread::sleep_for(1s);
    ExpectSeenAndHeard(320, 240, kRate, kToneHz);
}

class RtspCameraNodeTest : public CameraNodeTest {
protected:
    void SetUp() override {
        if (!testing::RtspTestServer::Available())
            GTEST_SKIP() << "GStreamer's RTSP server for /usr/bin/python3 is missing "
                            "(scripts/setup installs it)";
        ASSERT_TRUE(m_server.Start());
        NodeViewerTest::SetUp();
    }

    void ChangeCamera(CameraSettings& settings) override {
        settings.type = 1;
        settings.mjpegType = 2;
        settings.mjpegURL = m_server.HostAndPath();
        settings.mjpegLogin = "admin";
        settings.mjpegPass = "p/ss@rd";
    }

    static testing::RtspTestServer::Options ServerOptions() {
        testing::RtspTestServer::Options options;
        options.audio = testing::RtspTestServer::Audio::kMulaw;
        options.width = 320;
        options.height = 240;
        options.user = "admin";
        options.password = "p/ss@rd";
        return options;
    }

    testing::RtspTestServer m_server{ServerOptions()};
};

TEST_P(RtspCameraNodeTest, ViewerSeesTheCameraAndHearsItsMicrophone) {
    // The session opens the stream, then the first u-law samples set the
    // camera's live-audio rate (the node gives no sign of either).
    std::this_thread::sleep_for(2s);
    // GStreamer's test tone.
    ExpectSeenAndHeard(320, 240, kRate, 440.0);
}

// The orchestrator's watchdog: a camera whose server went away shows the
// offline picture once it has been silent past 10 s at a tick, and is read
// again at a tick after the server is back. While the server is down the
// placeholder is the only frame there can be.
TEST_P(RtspCameraNodeTest, AKilledServerShowsTheOfflinePictureUntilItIsBack) {
    TestViewer* viewer = AddViewer();
    ASSERT_NE(viewer, nullptr);
    // One frame asked for; whether it came within a few seconds.
    auto nextFrame = [&] {
        const size_t before = viewer->VideoFrames().size();
        viewer->RequestImage(true, false);
        return Pump([&] { return viewer->VideoFrames().size() > before; }, 3s);
    };
    auto framesWithin = [&](int count, std::chrono::seconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        int got = 0;
        while (got < count && std::chrono::steady_clock::now() < deadline) got += nextFrame();
        return got == count;
    };
    ASSERT_TRUE(framesWithin(5, 15s)) << "the stream never came";
    m_server.Stop();
    // What was on its way when the server went.
    while (nextFrame()) {
    }
    EXPECT_TRUE(framesWithin(1, 45s)) << "no offline picture\n" << NodeLogText();
    ASSERT_TRUE(m_server.Start());
    EXPECT_TRUE(framesWithin(10, 45s)) << "the stream never came back\n" << NodeLogText();
}

const auto kPlain = ::testing::Values(PlainMode());
INSTANTIATE_TEST_SUITE_P(Sessions, HttpCameraNodeTest, kPlain, ModeName);
INSTANTIATE_TEST_SUITE_P(Sessions, RtspCameraNodeTest, kPlain, ModeName);

}  // namespace
}  // namespace vyra
