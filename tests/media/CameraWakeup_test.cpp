/*
 * Checks that work handed to a camera from elsewhere makes the descriptor of the event attached
 * for that camera readable. The fixture attaches one event to one camera; the tests then call a
 * producer or wake a camera directly and look at the descriptor without waiting. Looking consumes
 * nothing, so the event is drained before the next signal is expected.
 */
#include "media/CameraWakeup.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Host.h"
#include "media/AudioSample.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "media/PixelBuffer.h"
#include "platform/ManualClock.h"
#include "platform/WakeupEvent.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

bool IsSignalled(const WakeupEvent& event) {
    // A timeout of 0 makes poll return at once. The POLLIN test matters because poll also counts a
    // descriptor that has only an error to report.
    pollfd entry{event.Descriptor(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

class CameraWakeupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // poll skips a negative descriptor, so with -1 the checks for silence would pass without
        // testing anything.
        ASSERT_NE(-1, m_event.Descriptor());
        CameraWakeup::Attach(kCamera, &m_event);
    }
    // The event was attached by address, so it is detached while the member still exists.
    void TearDown() override { CameraWakeup::Detach(kCamera, &m_event); }

    // Being static, it can be named in the producer lambdas below, which capture nothing.
    static constexpr int kCamera = 3;
    ManualClock m_clock;
    test::CameraTestEnvironment m_env{m_clock, "wakeup-test"};
    WakeupEvent m_event;
};

// Whatever a camera's network thread takes from another thread ends its wait.
TEST_F(CameraWakeupTest, EveryProducerOfTheNetworkThreadsWorkWakesIt) {
    struct Case {
        const char* name;
        std::function<void()> produce;
    };
    const Case cases[] = {
        {"raw frame", [] { FrameHub::OnVideoFrame(kCamera, PixelBuffer(64, 48)); }},
        {"jpeg frame", [] { FrameHub::OnJpegFrame(kCamera, ByteBuffer("ffd8ffd9")); }},
        {"audio",
         [] {
             const std::vector<float> silence(160, 0.0f);
             CameraStatusTable::PushAudioSample(
                 kCamera, AudioSample(silence.data(), 160 * sizeof(float), 0, 8000, 1, 32, 1, 0,
                                      sizeof(float), sizeof(float)));
         }},
        {"settings", [] { CameraStatusTable::SetSettingsChanged(kCamera); }},
        {"recording", [] { CameraStatusTable::SetRecording(kCamera, true); }},
        {"motion alert", [] { CameraStatusTable::SetMotionNotification(kCamera, "event"); }},
        {"LAN viewer",
         [] { CameraStatusTable::PushLanViewer(kCamera, Host(0, NetAddress(0x7f000001u, 4000))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this drain, a producer that wakes nobody would pass on the signal of the case
        // before it.
        m_event.Drain();
        ASSERT_FALSE(IsSignalled(m_event));
        c.produce();
        EXPECT_TRUE(IsSignalled(m_event));
    }
    m_event.Drain();
    EXPECT_FALSE(IsSignalled(m_event));
}

TEST_F(CameraWakeupTest, OnlyTheAttachedCameraWakesAndAStaleDetachLeavesTheNewEvent) {
    // A neighbouring camera and the indexes just outside the range, -1 and kCameraCount, must
    // leave this event alone.
    CameraWakeup::Wake(kCamera + 1);
    CameraWakeup::Wake(-1);
    CameraWakeup::Wake(FrameHub::kCameraCount);
    EXPECT_FALSE(IsSignalled(m_event));

    // A thread that ended after its successor attached must not detach it.
    WakeupEvent older;
    CameraWakeup::Detach(kCamera, &older);
    CameraWakeup::Wake(kCamera);
    EXPECT_TRUE(IsSignalled(m_event));
    m_event.Drain();

    // This time the event is the attached one, so the detach takes hold. TearDown repeats it,
    // which means a second detach has to be harmless.
    CameraWakeup::Detach(kCamera, &m_event);
    CameraWakeup::Wake(kCamera);
    EXPECT_FALSE(IsSignalled(m_event));
}

}  // namespace
}  // namespace vyra
