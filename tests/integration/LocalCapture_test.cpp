// Local capture through the real libavdevice path with lavfi as the device:
// testsrc2 and sine are deterministic, so what reaches the frame hub and
// the live-state table can be held against ffmpeg's own rendering of the
// same source. The sources run on real time; rates are only checked
// loosely, never timed tightly. Also the test node serving a lavfi camera.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/FixedCaptureDeviceCatalog.h"
#include "capture/PXCaptureSession.h"
#include "core/CameraSettings.h"
#include "core/SettingsStore.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/CameraTestEnvironment.h"
#include "support/LanDiscoveryOff.h"
#include "support/NodeProcess.h"
#include "support/RunCommand.h"
#include "support/SystemLogCapture.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Runs capture sessions on lavfi graphs and looks at what they leave in two process-wide places,
// the frame hub for pictures and the live-state table for audio. A fixture test saves settings for
// camera 0, builds a session, starts it, polls the hub for frames, then stops it and waits until
// it is idle. The settings must be saved before the session is built, and the shared state emptied
// between sessions, or one would be judged by what another left. The last test leaves the fixture
// aside and hands a settings file to a separate node process.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// 4:2:0 holds one byte of luma per pixel and two chroma planes of a quarter each: 76800 + 2 x
// 19200 = 115200 bytes.
constexpr int kFrameBytes = kWidth * kHeight * 3 / 2;
// Reference frames rendered by ffmpeg: more than the test can see go by.
constexpr int kReferenceFrames = 75;
constexpr auto kFirstFrameWait = 5s;

// The text is appended as it stands, so it must bring its own separator: ",format=nv12" adds a
// filter to the chain, ":duration=1" another option to testsrc2.
std::string TestSource(const std::string& filters = "") {
    return "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=15" +
           filters;
}

// The first frames of the graph as ffmpeg converts them to yuv420p (I420:
// Y, then Cb, then Cr), one string of kFrameBytes each.
std::vector<std::string> ReferenceFrames(const std::string& graph) {
    const test::CommandResult result =
        test::RunCommand("ffmpeg -nostdin -v error -f lavfi -i '" + graph + "' -frames:v " +
                         std::to_string(kReferenceFrames) + " -pix_fmt yuv420p -f rawvideo -");
    std::vector<std::string> frames;
    // A failed run gives no frames, which the caller's check of the count turns into a test
    // failure.
    if (result.exitCode != 0)
        return frames;
    // Only whole frames are taken; a cut-off rest at the end of the output is dropped.
    for (size_t at = 0; at + kFrameBytes <= result.output.size(); at += kFrameBytes)
        frames.push_back(result.output.substr(at, kFrameBytes));
    return frames;
}

// The largest difference of a hub frame (YV12: Cr before Cb) from one
// reference frame (I420), for luma and for chroma.
struct Difference {
    int luma = 0;
    int chroma = 0;
};

// The frame must be kWidth x kHeight, which the caller checks first. The planes are read as packed
// bytes, without a stride.
Difference Compare(const PixelBuffer& frame, const std::string& reference) {
    Difference difference;
    const auto* ref = reinterpret_cast<const uint8_t*>(reference.data());
    const int luma = kWidth * kHeight;
    const int chroma = luma / 4;
    for (int i = 0; i < luma; ++i)
        difference.luma = std::max(difference.luma, std::abs(frame.YPlane()[i] - ref[i]));
    for (int i = 0; i < chroma; ++i) {
        // In the reference Cb starts at 76800 and Cr at 76800 + 19200 = 96000. The frame's planes
        // are fetched by name, so its opposite plane order needs no care here.
        difference.chroma =
            std::max(difference.chroma, std::abs(frame.UPlane()[i] - ref[luma + i]));
        difference.chroma =
            std::max(difference.chroma, std::abs(frame.VPlane()[i] - ref[luma + chroma + i]));
    }
    return difference;
}

class LocalCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        // The hub outlives each test, and frames left from an earlier one would satisfy
        // WaitForFrames at once.
        FrameHub::ClearAll();
    }
    void TearDown() override { FrameHub::ClearAll(); }

    void SaveCamera(const std::string& videoID, const std::string& audioID) {
        CameraSettings settings;
        settings.login = "viewer@example.com";
        settings.password = "secret";
        settings.lastVideoID = videoID;
        settings.lastAudioID = audioID;
        settings.detectMotion = false;
        // A fatal failure only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to end the test as well.
        ASSERT_TRUE(settings.Save(0, "test"));
    }

    // Frames the hub has counted for camera 0.
    static int32_t FrameCount() {
        // The hub writes its count into the variable passed in. A value still negative afterwards
        // means that there is no frame yet and is reported as 0.
        int32_t counter = -1;
        FrameHub::FrameForViewer(0, counter, 1);
        return std::max(counter, 0);
    }

    static bool WaitForFrames(int32_t count, std::chrono::milliseconds wait) {
        const auto deadline = SteadyClock::now() + wait;
        // The count is looked at before the deadline, so frames that are already there succeed
        // even with a wait of zero.
        while (FrameCount() < count) {
            if (SteadyClock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // A member of the fixture, so it outlives the sessions, which are local to the test bodies.
    const FixedCaptureDeviceCatalog m_noDevices;
    test::CameraTestEnvironment m_environment{Clock::System()};
};

TEST_F(LocalCaptureTest, FramesReachTheHubAsFfmpegRendersTheSameSource) {
    const struct {
        const char* name;
        std::string graph;
        // Zero in every row: a captured frame has to equal a reference frame byte for byte.
        Difference allowed;
    } cases[] = {
        {"planar 4:2:0 (copied)", TestSource(), {0, 0}},
        {"NV12 (libyuv)", TestSource(",format=nv12"), {0, 0}},
        // libyuv and ffmpeg each filter 4:2:2 down to 4:2:0 their own way;
        // they agree on a source whose chroma rows come in pairs.
        {"YUYV (libyuv)", TestSource(",format=yuyv422"), {0, 0}},
        {"RGB (libswscale)", TestSource(",format=rgb24"), {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rendered before the session starts, so the time this takes does not let the live source
        // run ahead. 75 frames at 15 a second cover the first 5 s of the stream.
        const std::vector<std::string> reference = ReferenceFrames(c.graph);
        ASSERT_EQ(reference.size(), static_cast<size_t>(kReferenceFrames)) << "ffmpeg rendered";
        FrameHub::ClearAll();
        ASSERT_NO_FATAL_FAILURE(SaveCamera("lavfi:" + c.graph, "No Audio"));
        PXCaptureSession session(0, m_noDevices);
        session.StartRunning();

        // Two frames some time apart: each must be one of ffmpeg's, the
        // later one later in the sequence.
        std::optional<int> previous;
        for (int look = 0; look < 2; ++look) {
            // The first look waits for 1 frame, the second for 1 + 5 = 6, about a third of a
            // second later at 15 frames a second.
            ASSERT_TRUE(WaitForFrames(1 + look * 5, kFirstFrameWait)) << "no frames";
            const PixelBuffer frame = FrameHub::LatestFrame(0);
            // Fatal, because Compare reads kWidth x kHeight bytes whatever the frame's real size
            // is.
            ASSERT_EQ(frame.Width(), kWidth);
            ASSERT_EQ(frame.Height(), kHeight);
            std::optional<int> match;
            // Bytes differ by 255 at most, so 256 in both fields lets the first comparison replace
            // this start value. The closest frame is kept just for the failure message.
            Difference best{256, 256};
            for (int i = 0; i < kReferenceFrames && !match; ++i) {
                const Difference d = Compare(frame, reference[i]);
                if (d.luma <= c.allowed.luma && d.chroma <= c.allowed.chroma)
                    match = i;
                if (d.luma + d.chroma < best.luma + best.chroma)
                    best = d;
            }
            ASSERT_TRUE(match) << "closest frame differs by " << best.luma << " (luma), "
                               << best.chroma << " (chroma)";
            if (previous) {
                // Strictly later: a picture that stands still while the count goes up would match
                // the same reference twice.
                EXPECT_GT(*match, *previous);
            }
            previous = match;
        }
        session.StopRunning();
        // Waiting for the stop to finish keeps a late frame of this session out of the hub when
        // the next case begins.
        session.WaitUntilStartStopIdle();
    }
}

TEST_F(LocalCaptureTest, VideoArrivesAtAbout15FramesASecond) {
    ASSERT_NO_FATAL_FAILURE(SaveCamera("lavfi:" + TestSource(), "No Audio"));
    PXCaptureSession session(0, m_noDevices);
    session.StartRunning();
    ASSERT_TRUE(WaitForFrames(1, kFirstFrameWait));
    // Counting starts after the first frame, so the time needed to open the source does not lower
    // the rate.
    const int32_t first = FrameCount();
    const auto start = SteadyClock::now();
    std::this_thread::sleep_for(2s);
    const int32_t frames = FrameCount() - first;
    // The time is measured because a sleep may last longer than asked. 30 frames in 2 s give 15;
    // the limits below allow for roughly 20 to 40 frames.
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const double rate = frames / seconds;
    // Paced on the source's time stamps: neither a burst nor a trickle.
    EXPECT_GT(rate, 10.0);
    EXPECT_LT(rate, 20.0);
    EXPECT_FALSE(session.LastTimeReceivedAudioData()) << "No Audio: video alone";
    EXPECT_FALSE(session.TimedOut());
    session.StopRunning();
    session.WaitUntilStartStopIdle();
    const int32_t atStop = FrameCount();
    // A source still running would add about 3 frames in 200 ms.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(FrameCount(), atStop) << "nothing arrives after the stop";
}

TEST_F(LocalCaptureTest, TheSystemLogTellsOfADeviceThatOpensAndEnds) {
    // Set up before the session starts, so the line about the opening cannot be missed.
    test::SystemLogCapture log;
    // The source ends by itself after a second, and that end of file is what the log must report
    // as a lost device.
    ASSERT_NO_FATAL_FAILURE(SaveCamera("lavfi:" + TestSource(":duration=1"), "No Audio"));
    PXCaptureSession session(0, m_noDevices);
    session.StartRunning();
    ASSERT_TRUE(WaitForFrames(1, kFirstFrameWait));
    const std::vector<std::string> expected = {"camera 0: local video capture opened",
                                               "camera 0: local video capture lost (End of file)"};
    const auto deadline = SteadyClock::now() + 10s;
    while (log.LinesStartingWith("camera 0: local").size() < expected.size() &&
           SteadyClock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // The loop above also ends on its deadline, so this comparison is the real check, and on
    // failure it shows the lines that did come.
    EXPECT_EQ(expected, log.LinesStartingWith("camera 0: local"));
    // This is the password that SaveCamera stores with the camera.
    log.ExpectNoText("secret");
    session.StopRunning();
    session.WaitUntilStartStopIdle();
}

TEST_F(LocalCaptureTest, AudioArrivesAsMonoFloatAt44100Hz) {
    const struct {
        const char* name;
        std::string audioID;
    } cases[] = {
        {"a source at 44100 Hz", "lavfi:sine=frequency=440:sample_rate=44100"},
        {"a stereo source at 48000 Hz, resampled and mixed down",
         "lavfi:sine=frequency=440:sample_rate=48000,aformat=channel_layouts=stereo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SaveCamera("lavfi:" + TestSource(), c.audioID));
        PXCaptureSession session(0, m_noDevices);
        ASSERT_EQ(session.InputCount(), 2);
        // Throws away audio left from an earlier case, so that levels holds just this session's
        // samples.
        CameraStatusTable::TakeLiveAudio(0);
        session.StartRunning();
        ASSERT_TRUE(WaitForFrames(1, kFirstFrameWait));

        std::vector<float> levels;
        const auto start = SteadyClock::now();
        while (SteadyClock::now() - start < 1500ms) {
            std::this_thread::sleep_for(100ms);
            // Taking the samples removes them from the table, so each round adds only what is new
            // and no stretch of sound is counted twice.
            for (const AudioSample& sample : CameraStatusTable::TakeLiveAudio(0)) {
                ASSERT_EQ(sample.SampleRate(), 44100);
                ASSERT_EQ(sample.Channels(), 1);
                ASSERT_EQ(sample.BitsPerChannel(), 32);
                ASSERT_EQ(sample.BytesPerFrame(), 4);
                ASSERT_EQ(sample.FormatFlags(), PXCaptureSession::kAudioFormatFlags);
                // Has to hold before the copy: levels grows by Length() / 4 floats, and a
                // remainder would make memcpy write past its end.
                ASSERT_EQ(sample.Data().Length() % 4, 0u);
                const size_t at = levels.size();
                levels.resize(at + sample.Data().Length() / 4);
                std::memcpy(levels.data() + at, sample.Data().Data(), sample.Data().Length());
            }
        }
        session.StopRunning();
        session.WaitUntilStartStopIdle();
        EXPECT_TRUE(session.LastTimeReceivedAudioData() == std::nullopt);

        // 22050 samples from a window of 1.5 s. The slack is for a slow start, yet enough periods
        // remain to measure the tone.
        ASSERT_GT(levels.size(), 44100u / 2) << "at least half a second arrived";
        // The tone's frequency from its rising zero crossings, at the
        // delivered rate: a wrong rate or channel layout moves it.
        int rising = 0;
        float peak = 0;
        for (size_t i = 1; i < levels.size(); ++i) {
            // Counts once per period, also when a sample is exactly 0, because 0 belongs to the
            // upper side only.
            if (levels[i - 1] < 0 && levels[i] >= 0)
                ++rising;
            peak = std::max(peak, std::fabs(levels[i]));
        }
        // 660 crossings in 66150 samples give 660 x 44100 / 66150 = 440 Hz. Audio left at 48000 Hz
        // would come out near 404, and interleaved stereo taken for mono at 220, both outside the
        // 10 Hz allowed.
        const double frequency = rising * 44100.0 / static_cast<double>(levels.size());
        EXPECT_NEAR(frequency, 440.0, 10.0);
        // The lower limit rules out silence, the upper one samples scaled as integers instead of
        // floats from -1 to 1.
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, 1.0f);
    }
}

TEST(LocalCaptureNodeTest, TheTestNodeServesLavfiCamerasBesideItsOwnPattern) {
    test::TempFolder folder("vyra-local-capture-node");
    ASSERT_FALSE(folder.Path().empty());
    test::ScopedEnvironment environment;
    // Set before the node is started, so that it keeps its configuration and state in the
    // temporary folder.
    environment.Set("XDG_CONFIG_HOME", folder.Path().string());
    environment.Set("XDG_STATE_HOME", (folder.Path() / "state").string());
    const std::filesystem::path file = folder.Path() / "defaults.json";
    {
        UserDefaults store(file);
        SetSettingsStoreForTesting(&store);
        const struct {
            std::string video;
            std::string audio;
        } cameras[] = {
            {"lavfi:" + TestSource(), "lavfi:sine=frequency=440"},
            {"lavfi:" + TestSource(), "No Audio"},
            {"", ""},  // the node's own pattern
        };
        int index = 0;
        for (const auto& camera : cameras) {
            CameraSettings settings;
            settings.login = "camera@example.com";
            settings.password = "secret";
            settings.lastVideoID = camera.video;
            settings.lastAudioID = camera.audio;
            // The index counts up from 0, so the rows become cameras 0, 1 and 2 in this order.
            EXPECT_TRUE(settings.Save(index++, "test"));
        }
        test::TurnLanDiscoveryOff(environment, folder.Path());
        // The node is another process and sees only the file, so the settings must be written out
        // before it starts.
        EXPECT_TRUE(FlushSettings());
        // The store is local to this block; the global pointer to it has to be cleared before the
        // store is destroyed.
        SetSettingsStoreForTesting(nullptr);
    }
    MainQueue::Shared().RunPending();

    test::NodeProcess node;
    ASSERT_TRUE(node.Start({file.string()}));
    const std::optional<std::string> line = node.ReadLine(15s);
    ASSERT_TRUE(line) << "no announcement";
    const std::optional<std::vector<test::CameraPort>> ports = test::ParseAnnouncement(*line);
    ASSERT_TRUE(ports) << *line;
    // One port for each saved camera, the one without a lavfi source included.
    EXPECT_EQ(ports->size(), 3u);
    // Time for the capture readers to open their sources and run.
    EXPECT_EQ(node.WaitForExit(1s), std::nullopt) << "the node ended";
    ASSERT_TRUE(node.Signal(SIGTERM));
    // An exit code of 0 shows that the node handled SIGTERM and ended by itself within 10 s
    // instead of hanging on an open capture.
    EXPECT_EQ(node.WaitForExit(10s), std::optional<int>(0)) << "capture stopped cleanly";
}

}  // namespace
}  // namespace vyra
