/*
 * Exercises PXCaptureSession without real capture hardware: how it picks a video format, which
 * inputs it opens for the saved settings, when it reports a silent device, and where delivered
 * frames and audio go. Settings for camera 0 are saved first, because the session takes its inputs
 * from them when it is constructed. The devices come from a fixed catalog and point at paths that
 * do not exist, so the tests stand in for the readers and call DeliverVideoFrame and
 * DeliverAudioSample themselves. Time is a ManualClock, and results are read back from the
 * session, the analytics sink, FrameHub and CameraStatusTable.
 */
#include "capture/PXCaptureSession.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "capture/FixedCaptureDeviceCatalog.h"
#include "core/CameraSettings.h"
#include "core/MemoryAnalyticsSink.h"
#include "core/PXAnalytics.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using FrameDuration = CaptureDeviceFormat::FrameDuration;
using FrameRateRange = CaptureDeviceFormat::FrameRateRange;
using Request = PXCaptureSession::VideoRequest;

// A range is a pair of frame durations, shortest first, each a fraction of a second. The default
// of 1/30 to 1/5 therefore means 5 to 30 fps and includes the 15 fps that the session prefers.
CaptureDeviceFormat Format(uint32_t fourcc, int width, int height,
                           std::vector<FrameRateRange> ranges = {{{1, 30}, {1, 5}}}) {
    CaptureDeviceFormat format;
    format.pixelFormat = fourcc;
    format.width = width;
    format.height = height;
    format.videoSupportedFrameRateRanges = std::move(ranges);
    return format;
}

CaptureDevice Camera(std::vector<CaptureDeviceFormat> formats, const std::string& id = "usb-cam") {
    CaptureDevice device;
    device.uniqueID = id;
    device.localizedName = "Test Camera";
    device.inputFormat = "v4l2";
    // Nothing answers here, so a started reader ends at once.
    device.url = "/nonexistent/video0";
    device.formats = std::move(formats);
    return device;
}

// Unlike Camera, this sets the media type explicitly, which marks the device as an audio source.
CaptureDevice Microphone(const std::string& id) {
    CaptureDevice device;
    device.uniqueID = id;
    device.localizedName = "Test Microphone";
    device.mediaType = CaptureDevice::MediaType::Audio;
    device.inputFormat = "alsa";
    device.url = "nonexistent-pcm";
    return device;
}

TEST(PXCaptureSessionRequestTest, ChoosesSizePixelFormatAndFrameDuration) {
    // This range reaches 15 fps exactly at its slow end, so the bound itself counts as offered.
    // The next one holds 30 fps and nothing else.
    const FrameRateRange fifteenToThirty{{1, 30}, {1, 15}};
    const FrameRateRange thirtyOnly{{1, 30}, {1, 30}};
    // Shape comes first: without a format of the wanted ratio the request stays empty, as for
    // 352x288, which is not 4:3. Offering 15 fps outranks the pixel format, so MJPEG beats a YUYV
    // that can only do 30. With ranges of 1 to 10 fps and 20 to 30 fps, both near ends lie 5 fps
    // away from 15, and 1/10 is the expected pick. A duration of 0/1 stands for "no rate asked
    // for".
    const struct {
        const char* name;
        std::vector<CaptureDeviceFormat> formats;
        bool widescreen;
        Request expected;
    } cases[] = {
        {"4:3 at 480 lines, at 15 fps",
         {Format(V4L2_PIX_FMT_YUYV, 640, 480), Format(V4L2_PIX_FMT_YUYV, 1280, 720),
          Format(V4L2_PIX_FMT_YUYV, 1280, 960)},
         false,
         {640, 480, V4L2_PIX_FMT_YUYV, {1, 15}}},
        {"16:9 with LastVideoIsWidescreen",
         {Format(V4L2_PIX_FMT_YUYV, 640, 480), Format(V4L2_PIX_FMT_YUYV, 1280, 720)},
         true,
         {1280, 720, V4L2_PIX_FMT_YUYV, {1, 15}}},
        {"NV12 before YUYV before MJPG of one size",
         {Format(V4L2_PIX_FMT_MJPEG, 640, 480), Format(V4L2_PIX_FMT_YUYV, 640, 480),
          Format(V4L2_PIX_FMT_NV12, 640, 480)},
         false,
         {640, 480, V4L2_PIX_FMT_NV12, {1, 15}}},
        {"a format offering 15 fps before a preferred one without",
         {Format(V4L2_PIX_FMT_YUYV, 640, 480, {thirtyOnly}),
          Format(V4L2_PIX_FMT_MJPEG, 640, 480, {fifteenToThirty})},
         false,
         {640, 480, V4L2_PIX_FMT_MJPEG, {1, 15}}},
        {"without 15 fps, the closest duration",
         {Format(V4L2_PIX_FMT_YUYV, 640, 480, {{{1, 10}, {1, 1}}, {{1, 30}, {1, 20}}})},
         false,
         {640, 480, V4L2_PIX_FMT_YUYV, {1, 10}}},
        {"without rate ranges, the device's own rate",
         {Format(V4L2_PIX_FMT_YUYV, 640, 480, {})},
         false,
         {640, 480, V4L2_PIX_FMT_YUYV, {0, 1}}},
        {"formats it cannot convert are never chosen",
         {Format(V4L2_PIX_FMT_H264, 640, 480), Format(V4L2_PIX_FMT_YUYV, 320, 240)},
         false,
         {320, 240, V4L2_PIX_FMT_YUYV, {1, 15}}},
        {"no 4:3 format: the device's own size", {Format(V4L2_PIX_FMT_YUYV, 352, 288)}, false, {}},
        {"no 16:9 format", {Format(V4L2_PIX_FMT_YUYV, 640, 480)}, true, {}},
        {"no formats (a virtual device)", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The choice is a static function of the device and the widescreen flag, so no session,
        // settings or clock is needed here.
        EXPECT_EQ(PXCaptureSession::ChooseVideoRequest(Camera(c.formats), c.widescreen),
                  c.expected);
    }
}

class PXCaptureSessionTest : public ::testing::Test {
protected:
    // FrameHub and PXAnalytics are reached through static calls and outlive a test, so frames are
    // cleared and analytics are pointed at this test's own sink.
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        FrameHub::ClearAll();
        PXAnalytics::startSession(m_analytics);
    }
    // Ends the analytics session so that the next test can start one with its own sink.
    void TearDown() override { PXAnalytics::stopSessionForTesting(); }

    // Must run before a session is constructed. Its ASSERT only leaves this helper, so callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    void SaveCamera(const std::string& videoID, const std::string& audioID,
                    bool widescreen = false) {
        CameraSettings settings;
        settings.lastVideoID = videoID;
        settings.lastAudioID = audioID;
        settings.lastVideoIsWidescreen = widescreen;
        settings.detectMotion = false;
        ASSERT_TRUE(settings.Save(0, "test"));
    }

    // Four frames that are already mono 32-bit float, the form in which the live table is expected
    // to hold audio.
    static AudioSample FloatAudio() {
        const float frames[4] = {0.1f, -0.1f, 0.2f, -0.2f};
        return AudioSample(frames, sizeof frames, AudioSample::kKindPcm, 44100, 1, 32, 1,
                           PXCaptureSession::kAudioFormatFlags, 4, 4);
    }

    // The clock is declared ahead of the environment, which takes a reference to it while being
    // constructed.
    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock};
    std::shared_ptr<MemoryAnalyticsSink> m_analytics = std::make_shared<MemoryAnalyticsSink>();
    // One camera with a 4:3 and a 16:9 size, and one microphone. The saved IDs in the tests refer
    // to these two, and "usb-gone" is missing on purpose.
    const FixedCaptureDeviceCatalog m_catalog{
        {Camera({Format(V4L2_PIX_FMT_YUYV, 640, 480), Format(V4L2_PIX_FMT_YUYV, 1280, 720)}),
         Microphone("alsa:mic")}};
};

TEST_F(PXCaptureSessionTest, InputsFollowTheSavedDeviceIDs) {
    // An empty audio ID selects the default microphone, whereas the text "No Audio" selects none.
    // A camera ID that is not in the catalog gives no video input, even though another camera is
    // present. The lavfi IDs are not in the catalog either and still count as inputs.
    const struct {
        const char* name;
        std::string video;
        std::string audio;
        bool hasVideo;
        bool hasAudio;
    } cases[] = {
        {"camera and chosen microphone", "usb-cam", "alsa:mic", true, true},
        {"camera and the default microphone", "usb-cam", "", true, true},
        {"No Audio", "usb-cam", "No Audio", true, false},
        {"an unplugged camera is not replaced by the default", "usb-gone", "No Audio", false,
         false},
        {"virtual devices", "lavfi:testsrc2", "lavfi:sine", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SaveCamera(c.video, c.audio));
        PXCaptureSession session(0, m_catalog, m_clock);
        EXPECT_EQ(session.HasVideoInput(), c.hasVideo);
        EXPECT_EQ(session.HasAudioInput(), c.hasAudio);
        // The flags convert to 0 or 1, so the count shows that no input was added beyond the two
        // that were asked about.
        EXPECT_EQ(session.InputCount(), int{c.hasVideo} + int{c.hasAudio});
    }
}

TEST_F(PXCaptureSessionTest, TheVideoDeviceAndItsFormatsAreReported) {
    ASSERT_NO_FATAL_FAILURE(SaveCamera("usb-cam", "No Audio", true));
    // Clearing just before construction makes the first line recorded the session's own report.
    m_analytics->Clear();
    PXCaptureSession session(0, m_catalog, m_clock);
    EXPECT_EQ(session.RequestedVideo(), (Request{1280, 720, V4L2_PIX_FMT_YUYV, {1, 15}}));
    const std::vector<std::string> lines = m_analytics->Lines();
    // Guards the indexing below and lets further lines follow the three that are checked.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Video Capture Device: Test Camera");
    // The frame durations are turned into rates and listed from slow to fast: 1/5 and 1/30 become
    // 5.00 and 30.00.
    EXPECT_EQ(lines[1], "'YUYV' 640x480 { 5.00-30.00 fps }");
    EXPECT_EQ(lines[2], "'YUYV' 1280x720 { 5.00-30.00 fps }");
}

// The watchdog's rule on the manual clock: a stamp more than 30 s old.
TEST_F(PXCaptureSessionTest, TimesOutWhenAStreamIsSilentForMoreThan30Seconds) {
    // With two inputs a single silent one is enough for a timeout, so each is tested silent while
    // the other delivers.
    const struct {
        const char* name;
        std::string audio;
        bool deliverVideo;
        bool deliverAudio;
    } cases[] = {
        {"video only, delivering", "No Audio", true, false},
        {"video only, never delivered", "No Audio", false, false},
        {"video and audio, audio silent", "alsa:mic", true, false},
        {"video and audio, video silent", "alsa:mic", false, true},
        {"video and audio, both delivering", "alsa:mic", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SaveCamera("usb-cam", c.audio));
        PXCaptureSession session(0, m_catalog, m_clock);
        EXPECT_FALSE(session.TimedOut()) << "not started";
        EXPECT_FALSE(session.LastTimeReceivedVideoData());
        // Starting stamps the streams with the current time. A camera that never delivers is thus
        // measured from the start, and the audio stamp exists only if there is an audio input.
        session.StartRunning();
        EXPECT_EQ(session.LastTimeReceivedVideoData(), m_clock.Monotonic());
        EXPECT_EQ(session.LastTimeReceivedAudioData().has_value(), c.audio != "No Audio");

        // A missing audio delivery counts as silence only when the session has an audio input.
        const bool silent = !c.deliverVideo || (c.audio != "No Audio" && !c.deliverAudio);
        // A stream that delivers has its stamp renewed each second, so its age is zero at every
        // check. A silent one reaches exactly 30 s at step 30, which is still in time, and 31 s at
        // the last step, which is late.
        for (int second = 1; second <= 31; ++second) {
            m_clock.Advance(1s);
            if (c.deliverVideo)
                session.DeliverVideoFrame(PixelBuffer(16, 16));
            if (c.deliverAudio)
                session.DeliverAudioSample(FloatAudio());
            if (second == 30) {
                EXPECT_FALSE(session.TimedOut()) << "exactly 30 s is not yet late";
            }
        }
        EXPECT_EQ(session.TimedOut(), silent);
        // A delivering stream is now 1 ns old and a silent one just over 31 s, so the answer must
        // not change.
        m_clock.Advance(1ns);
        EXPECT_EQ(session.TimedOut(), silent);
        session.StopRunning();
        EXPECT_FALSE(session.TimedOut()) << "a stopped session never times out";
        // Empties the table for camera 0, which outlives the session, so that audio does not carry
        // over into the next case.
        CameraStatusTable::TakeLiveAudio(0);
    }
}

// A reader may still hand over data while a session is stopping; such a late delivery must not set
// a stamp, or the stopped session could time out later.
TEST_F(PXCaptureSessionTest, ADeliveryAfterStopDoesNotReviveTheStamps) {
    ASSERT_NO_FATAL_FAILURE(SaveCamera("usb-cam", "alsa:mic"));
    PXCaptureSession session(0, m_catalog, m_clock);
    session.StartRunning();
    m_clock.Advance(10s);
    // While running, a delivery moves the stamp from the start time to now, 10 s later. This shows
    // that the same call after StopRunning is ignored for a reason.
    session.DeliverVideoFrame(PixelBuffer(16, 16));
    EXPECT_EQ(session.LastTimeReceivedVideoData(), m_clock.Monotonic());
    session.StopRunning();
    session.DeliverVideoFrame(PixelBuffer(16, 16));
    session.DeliverAudioSample(FloatAudio());
    EXPECT_FALSE(session.LastTimeReceivedVideoData());
    EXPECT_FALSE(session.LastTimeReceivedAudioData());
    // Twice the limit passes, and without stamps there is nothing to measure.
    m_clock.Advance(60s);
    EXPECT_FALSE(session.TimedOut());
    CameraStatusTable::TakeLiveAudio(0);
}

TEST_F(PXCaptureSessionTest, DeliveriesReachTheFrameHubAndTheLiveStateTable) {
    ASSERT_NO_FATAL_FAILURE(SaveCamera("usb-cam", "alsa:mic"));
    PXCaptureSession session(0, m_catalog, m_clock);
    // Takes out whatever is already there, so the count of one below belongs to this test. The
    // session is not started here: deliveries are passed on even then.
    CameraStatusTable::TakeLiveAudio(0);
    PixelBuffer frame(16, 16);
    // The value 200 is a marker in one plane, read back from the hub to show that this frame
    // arrived for camera 0.
    frame.VPlane()[0] = 200;
    session.DeliverVideoFrame(frame);
    EXPECT_EQ(FrameHub::LatestFrame(0).VPlane()[0], 200);

    // Stereo 16-bit audio leaves as mono float, as every capture path's does.
    const int16_t stereo[4] = {16384, -1, -16384, -1};
    session.DeliverAudioSample(
        AudioSample(stereo, sizeof stereo, AudioSample::kKindPcm, 44100, 2, 16, 1, 12, 4, 4));
    const std::vector<AudioSample> live = CameraStatusTable::TakeLiveAudio(0);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].Channels(), 1);
    EXPECT_EQ(live[0].BitsPerChannel(), 32);
    // The input is two stereo frames of 16 bits, 2 x 2 x 2 = 8 bytes. As mono float it is two
    // frames of 4 bytes, again 8, so the length alone would not reveal a missing conversion; the
    // channel and bit checks above do.
    ASSERT_EQ(live[0].Data().Length(), 8u);
}

// Neither device path exists, so the readers end by themselves. Repeated rounds show that a
// session can be started again after its readers have gone.
TEST_F(PXCaptureSessionTest, DevicesThatCannotBeOpenedEndTheirReadersQuietly) {
    ASSERT_NO_FATAL_FAILURE(SaveCamera("usb-cam", "alsa:mic"));
    PXCaptureSession session(0, m_catalog, m_clock);
    for (int round = 0; round < 3; ++round) {
        session.StartRunning();
        session.StartRunning();  // a second start adds nothing
        session.WaitUntilStartStopIdle();
        session.StopRunning();
    }
    session.StartRunning();
    session.WaitUntilStartStopIdle();
    // The readers ended without a delivery, so the stamps are still those of the last start and
    // are now 31 s old.
    m_clock.Advance(31s);
    EXPECT_TRUE(session.TimedOut()) << "reported as a silent camera";
    // The destructor stops and joins the ended readers.
}

}  // namespace
}  // namespace vyra
