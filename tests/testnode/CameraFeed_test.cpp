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

TEST(CameraFeedTest, LocalCamerasWithAStoredDeviceCaptureTheOthersGetThePattern) {
    const struct {
        const char* name;
        int type;
        std::string videoID;
        bool captures;
    } cases[] = {
        {"a lavfi graph", 0, "lavfi:testsrc2=size=64x48:rate=15", true},
        {"a device ID", 0, "usb-Some_Camera-video-index0", true},
        {"no device stored", 0, "", false},
        {"a network camera", 1, "lavfi:testsrc2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraSettings settings;
        settings.type = c.type;
        settings.lastVideoID = c.videoID;
        EXPECT_EQ(CameraFeed::UsesCaptureDevice(settings), c.captures);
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
    CameraStatusTable::TakeLiveAudio(kCamera);
    feed.Start();
    bool heard = false;
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while ((FrameHub::LatestFrame(kCamera).DataSize() == 0 || !heard) &&
           std::chrono::steady_clock::now() < giveUp) {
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
