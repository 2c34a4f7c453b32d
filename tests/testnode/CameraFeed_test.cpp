/*
 * Checks the choice of source on its own, with settings built in memory, and then one whole
 * capture run with settings saved for a camera index. The second test polls the frame hub and the
 * live audio table until both have delivered or five seconds pass, stops the feed and only then
 * examines what arrived.
 */
#include "testnode/CameraFeed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/CameraSettings.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "platform/Clock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra::test {
namespace {

using namespace std::chrono_literals;

// The MJPEG row stores a video ID as well, which shows that type 1 wins over a stored device; only
// a type 0 camera looks at it.
TEST(CameraFeedTest, EachKindOfCameraHasItsSource) {
    using Source = CameraFeed::Source;
    const struct {
        const char* name;
        int type;
        int mjpegType;
        std::string videoID;
        Source source;
    } cases[] = {
        {"a lavfi graph", 0, 0, "lavfi:testsrc2=size=64x48:rate=15", Source::kCaptureDevice},
        {"a device ID", 0, 0, "usb-Some_Camera-video-index0", Source::kCaptureDevice},
        {"no device stored", 0, 0, "", Source::kTestFeeder},
        {"an MJPEG camera", 1, 0, "lavfi:testsrc2", Source::kNetworkThread},
        {"a single-image camera", 1, 1, "", Source::kNetworkThread},
        {"an RTSP camera", 1, 2, "", Source::kRtspSession},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraSettings settings;
        settings.type = c.type;
        settings.mjpegType = c.mjpegType;
        settings.lastVideoID = c.videoID;
        EXPECT_EQ(CameraFeed::SourceOf(settings), c.source);
    }
}

// Real time only bounds the wait for the capture readers.
TEST(CameraFeedTest, ALavfiCameraFeedsItsFrameSlotAndLiveAudioThroughCapture) {
    CameraTestEnvironment environment(Clock::System());
    ASSERT_TRUE(environment.IsReady());
    FrameHub::ClearAll();
    constexpr int kCamera = 1;
    for (int index = 0; index <= kCamera; ++index) {
        CameraSettings settings;
        settings.lastVideoID = "lavfi:testsrc2=size=96x64:rate=15";
        settings.lastAudioID = "lavfi:sine=frequency=440";
        settings.detectMotion = false;
        ASSERT_TRUE(settings.Save(index, "test"));
    }

    CameraFeed feed(kCamera, 64, 48);
    ASSERT_TRUE(feed.CapturesFromDevice());
    // Takes out samples queued before the start, so that heard can only come from this feed.
    CameraStatusTable::TakeLiveAudio(kCamera);
    feed.Start();
    bool heard = false;
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while ((FrameHub::LatestFrame(kCamera).DataSize() == 0 || !heard) &&
           std::chrono::steady_clock::now() < giveUp) {
        // The lavfi sine source runs at 44100 Hz by default while the test feeder's tone has 16000
        // Hz, so the rate tells captured sound from the feeder's.
        for (const AudioSample& sample : CameraStatusTable::TakeLiveAudio(kCamera))
            heard = heard || sample.SampleRate() == 44100;
        std::this_thread::sleep_for(5ms);
    }
    feed.Stop();

    const PixelBuffer frame = FrameHub::LatestFrame(kCamera);
    EXPECT_EQ(frame.Width(), 96) << "the graph's size, not the pattern's";
    EXPECT_EQ(frame.Height(), 64);
    EXPECT_TRUE(heard);
    FrameHub::ClearAll();
}

}  // namespace
}  // namespace vyra::test
