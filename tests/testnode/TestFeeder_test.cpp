/*
 * Runs a feeder against the frame hub and the live audio table, polling until a frame and a sample
 * have both arrived or five seconds are over.
 */
#include "testnode/TestFeeder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "platform/Clock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra::test {
namespace {

using namespace std::chrono_literals;

// Real time only bounds the wait for the feeder's thread.
TEST(TestFeederTest, FeedsTheCamerasFrameSlotAndLiveAudio) {
    CameraTestEnvironment environment(Clock::System());
    ASSERT_TRUE(environment.IsReady());
    FrameHub::ClearAll();
    constexpr int kCamera = 2;

    TestFeeder feeder(kCamera, 64, 48);
    feeder.Start();
    std::vector<AudioSample> audio;
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while ((FrameHub::LatestFrame(kCamera).DataSize() == 0 || audio.empty()) &&
           std::chrono::steady_clock::now() < giveUp) {
        // Samples are gathered over all polls, because the first sample and the first frame may
        // show up in different rounds.
        for (AudioSample& sample : CameraStatusTable::TakeLiveAudio(kCamera))
            audio.push_back(std::move(sample));
        std::this_thread::sleep_for(5ms);
    }
    // Stopping first keeps the feeder from replacing the frame while it is examined.
    feeder.Stop();

    const PixelBuffer frame = FrameHub::LatestFrame(kCamera);
    EXPECT_EQ(frame.Width(), 64);
    EXPECT_EQ(frame.Height(), 48);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio.front().SampleRate(), SineTone::kSampleRate);
    // 1024 mono frames of four bytes each, so 4096 bytes.
    EXPECT_EQ(audio.front().Data().Length(), uint32_t{SineTone::kFramesPerSample} * 4);
    EXPECT_EQ(FrameHub::LatestFrame(kCamera + 1).DataSize(), 0u) << "only its own camera";
    FrameHub::ClearAll();
}

}  // namespace
}  // namespace vyra::test
