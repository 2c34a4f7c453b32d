/*
 * Checks which capture source the factory makes for a camera's settings, and that a source made
 * this way really delivers. The first test runs a table of settings through two factories, one
 * plain and one with an extra maker in front, and sorts each result with KindOf. The second stores
 * settings, builds a local source from them, starts it and polls the shared frame and audio stores
 * until both have data. Those stores are static and keyed by camera index, so the test clears
 * frames before and after and empties the audio first.
 */
#include "app/CaptureSourceFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/LocalCaptureSource.h"
#include "app/RtspCaptureSource.h"
#include "capture/FixedCaptureDeviceCatalog.h"
#include "capture/SystemCaptureDeviceCatalog.h"
#include "core/CameraSettings.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

// A kind of the test's own, standing for the test node's generated picture.
class MarkerSource final : public CaptureSource {
public:
    Kind GetKind() const override { return Kind::kOther; }
    void Start() override {}
    void Stop() override {}
    Health Check() override { return Health::kFine; }
};

enum class Made { kNone, kLocal, kRtsp, kMarker };

// Tells the kinds apart by dynamic type. Any non-null source that is neither local nor RTSP counts
// as the marker, so a further built-in kind would need its own branch here.
Made KindOf(const CaptureSource* source) {
    if (source == nullptr)
        return Made::kNone;
    if (dynamic_cast<const LocalCaptureSource*>(source))
        return Made::kLocal;
    if (dynamic_cast<const RtspCaptureSource*>(source))
        return Made::kRtsp;
    return Made::kMarker;
}

// For type 1, mjpegType decides: 2 gives an RTSP source, 0 and 1 give null. The type 7 row also
// has mjpegType 2 and still expects null, so that value alone is not enough.
TEST(CaptureSourceFactoryTest, EachKindOfCameraGetsItsSource) {
    FixedCaptureDeviceCatalog catalog;
    MainQueue queue(Clock::System());
    const struct {
        const char* name;
        int type;
        int mjpegType;
        std::string videoID;
        Made standard;     // the application's kinds
        Made withMarker;   // with a kind registered in front for "Type" 0 without a device
    } cases[] = {
        {"a lavfi graph", 0, 0, "lavfi:testsrc2=size=64x48:rate=15", Made::kLocal, Made::kLocal},
        {"a device ID", 0, 1, "usb-Some_Camera-video-index0", Made::kLocal, Made::kLocal},
        {"no device stored", 0, 0, "", Made::kLocal, Made::kMarker},
        {"an MJPEG camera", 1, 0, "lavfi:testsrc2", Made::kNone, Made::kNone},
        {"a single-image camera", 1, 1, "", Made::kNone, Made::kNone},
        {"an RTSP camera", 1, 2, "", Made::kRtsp, Made::kRtsp},
        {"an unknown type", 7, 2, "", Made::kNone, Made::kNone},
    };
    CaptureSourceFactory standard(catalog, queue, Clock::System());
    CaptureSourceFactory withMarker(catalog, queue, Clock::System());
    withMarker.RegisterInFront(
        [](int, const CameraSettings& settings) -> std::unique_ptr<CaptureSource> {
            // Returning null passes the camera on to the built-in kinds: the row with a device ID
            // still ends as kLocal, while type 0 with an empty ID stops here as kMarker.
            if (settings.type != 0 || !settings.lastVideoID.empty())
                return nullptr;
            return std::make_unique<MarkerSource>();
        });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraSettings settings;
        settings.type = c.type;
        settings.mjpegType = c.mjpegType;
        settings.lastVideoID = c.videoID;
        EXPECT_EQ(KindOf(standard.Make(3, settings).get()), c.standard);
        EXPECT_EQ(KindOf(withMarker.Make(3, settings).get()), c.withMarker);
    }
}

// Real time only bounds the wait for the capture readers.
TEST(CaptureSourceFactoryTest, ALavfiCameraFeedsItsFrameSlotAndLiveAudio) {
    test::CameraTestEnvironment environment(Clock::System());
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
    SystemCaptureDeviceCatalog catalog;
    MainQueue queue(Clock::System());
    CaptureSourceFactory factory(catalog, queue, Clock::System());
    std::unique_ptr<CaptureSource> source = factory.Make(kCamera, CameraSettings(kCamera));
    ASSERT_EQ(KindOf(source.get()), Made::kLocal);

    // The result is dropped so that samples left from earlier cannot set heard below.
    CameraStatusTable::TakeLiveAudio(kCamera);
    source->Start();
    bool heard = false;
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    // Frames and audio may arrive in either order, so the loop goes on until both were seen or
    // five seconds have passed.
    while ((FrameHub::LatestFrame(kCamera).DataSize() == 0 || !heard) &&
           std::chrono::steady_clock::now() < giveUp) {
        for (const AudioSample& sample : CameraStatusTable::TakeLiveAudio(kCamera))
            heard = heard || sample.SampleRate() == 44100;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(source->Check(), CaptureSource::Health::kFine);
    source->Stop();
    source.reset();

    // Read after the source is destroyed: the last frame has to stay in the hub, with the 96x64
    // size asked for in the graph.
    const PixelBuffer frame = FrameHub::LatestFrame(kCamera);
    EXPECT_EQ(frame.Width(), 96);
    EXPECT_EQ(frame.Height(), 64);
    EXPECT_TRUE(heard);
    FrameHub::ClearAll();
}

}  // namespace
}  // namespace vyra
