/*
 * Drives the process-wide CameraStatusTable through its free functions and checks the state it
 * returns and the notifications it posts. The fixture replaces the settings store, host name and
 * clock, and binds the main queue to the test thread, so time moves only through At and posts
 * arrive only when Drain runs the queue. A typical test saves camera settings, moves the clock,
 * pushes audio, video or motion, then takes the queued results and alerts. The Take functions
 * empty what they return, which is why many checks call them twice. The last test leaves this
 * single-threaded pattern and runs four producers against one consumer.
 */
#include "media/CameraStatusTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CameraSettings.h"
#include "core/CameraStatusBridge.h"
#include "core/HostName.h"
#include "core/Notifications.h"
#include "core/SettingsStore.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

namespace Table = CameraStatusTable;
using std::chrono::milliseconds;

// Mono 32-bit float audio whose peak is the given level, with a marker in the
// last frame (far below any detection level) so a queued copy can be told
// apart.
AudioSample FloatSample(float peak, int marker = 0) {
    // The peak is the first frame and the marker the fourth. A marker of 3999 is about 0.004, too
    // small to alter the outcome of the loudness check.
    const float frames[4] = {peak, -peak / 2, 0.0f, static_cast<float>(marker) * 1e-6f};
    return AudioSample(frames, sizeof frames, AudioSample::kKindPcm, 8000, 1, 32, 1, 9, 4, 4);
}

int Marker(const AudioSample& sample) {
    float marker = 0;
    std::memcpy(&marker, sample.Data().Data() + 3 * sizeof(float), sizeof marker);
    // Rounding is needed because a marker times 1e-6 is not exact in a float: a value that comes
    // back just under 7 would be truncated to 6.
    return static_cast<int>(std::lround(marker * 1e6f));
}

int64_t Ms(timeval t) {
    // Widens the seconds to 64 bits before multiplying, so the product cannot overflow where
    // tv_sec is narrower. Fractions of a millisecond are cut off.
    return int64_t{t.tv_sec} * 1000 + t.tv_usec / 1000;
}

// Drain sees only these names. A test that expects no posts says nothing about a notification that
// is missing from this list, so a new one has to be added here.
const char* const kObservedNames[] = {
    kReceivedNetworkCameraErrorNotification,
    kMotionDetectedNotification,
    kSoundDetectedNotification,
    kDetectionSettingsUpdatedNotification,
    kProbedUrlUpdatedNotification,
    kReceivedPongNotification,
    kPTZNotification,
    CloudUploadErrorNotification,
};

// The table outlives each test, so the fixture has to clear it before and after. ResetAll alone
// does not do that: it keeps the selected camera and the cloud upload errors, which are reset
// separately.
class CameraStatusTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_store = std::make_unique<UserDefaults>(m_folder.Path() / "defaults.json");
        SetSettingsStoreForTesting(m_store.get());
        SetHostNameProviderForTesting([] { return std::string("table-test"); });
        // Binding the queue to this thread lets RunPending deliver posts here, at points the test
        // chooses. Running it once at this stage uses up leftovers before any observer is
        // registered.
        MainQueue::Shared().BindToCurrentThread();
        MainQueue::Shared().RunPending();
        // The clock goes in before ResetAll because the reset sets times relative to now, such as
        // the last sound alert. With the real clock still in place, those times would not match
        // m_start.
        Table::SetClockForTesting(&m_clock);
        Table::SetSelectedCamera(0);
        Table::ClearCloudUploadErrors();
        Table::ResetAll();
        m_start = Ms(Table::CurrentTime());
        for (const char* name : kObservedNames) {
            m_tokens.push_back(NotificationCenter::Default().AddObserver(
                name, [this](const Notification& n) { m_received.push_back(n); }));
        }
        // Throws away posts caused by the setup calls, so each test starts with an empty list.
        Drain();
    }

    void TearDown() override {
        // The tokens go first: the callbacks write to m_received through this, and the calls below
        // can still run queued posts.
        m_tokens.clear();
        Table::ClearCloudUploadErrors();
        Table::ResetAll();
        Table::SetSelectedCamera(0);
        // m_clock is a member of the fixture and dies with it, so the table must not keep pointing
        // to it.
        Table::SetClockForTesting(nullptr);
        MainQueue::Shared().RunPending();
        // Pending settings have to be written while the store is still installed; the next line
        // detaches it and the fixture then destroys it.
        FlushSettings();
        SetSettingsStoreForTesting(nullptr);
        SetHostNameProviderForTesting({});
    }

    // Stores cameras 0..count-1, each changed by edit.
    void SaveCameras(int count, const std::function<void(int, CameraSettings&)>& edit) {
        // Cameras from count upwards are not saved and keep whatever settings apply without a
        // stored entry. A failed ASSERT here returns only from this helper, not from the calling
        // test.
        for (int index = 0; index < count; ++index) {
            CameraSettings settings;
            edit(index, settings);
            ASSERT_TRUE(settings.Save(index, "test"));
        }
    }

    // Moves the clock to start + ms.
    void At(int64_t ms) {
        // Times in the tests are milliseconds since m_start, not steps. With the clock at 500,
        // At(501) advances it by 1, and repeating the same time advances it by 0. Going backwards
        // fails the assertion.
        const int64_t now = Ms(Table::CurrentTime());
        ASSERT_GE(ms + m_start, now);
        m_clock.Advance(milliseconds(ms + m_start - now));
    }

    std::vector<Notification> Drain() {
        MainQueue::Shared().RunPending();
        std::vector<Notification> received;
        // Swapping hands over the list and leaves m_received empty, so each call returns only the
        // posts since the one before.
        received.swap(m_received);
        return received;
    }

    // Empties the whole list but counts one name; posts with other names are lost to later checks.
    size_t DrainCount(const char* name) {
        size_t count = 0;
        for (const auto& n : Drain()) count += n.name == name ? 1 : 0;
        return count;
    }

    // Members are destroyed in reverse order, so the store goes before the folder that holds its
    // file.
    test::TempFolder m_folder{"vyra-status-table"};
    std::unique_ptr<UserDefaults> m_store;
    ManualClock m_clock;
    int64_t m_start = 0;
    std::vector<ObserverToken> m_tokens;
    std::vector<Notification> m_received;
};

TEST_F(CameraStatusTableTest, SoundAlertsNeedMoreThanSixtyWholeSecondsSinceTheLast) {
    SaveCameras(1, [](int, CameraSettings& s) {
        s.detectSound = true;
        s.notifyOnSound = true;
    });
    // The reset leaves the last alert 55 s in the past.
    const struct {
        int64_t atMs;
        float peak;
        bool alert;
    } steps[] = {
        {5999, 1.0f, false},  {6000, 0.1f, false}, {6000, 1.0f, true},   {6500, 1.0f, false},
        {66999, 1.0f, false}, {67000, 1.0f, true}, {67001, 1.0f, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.atMs);
        At(step.atMs);
        Table::PushAudioSample(0, FloatSample(step.peak));
        EXPECT_EQ(Table::TakeSoundNotification(0), step.alert);
        EXPECT_FALSE(Table::TakeSoundNotification(0)) << "the alert is one-shot";
    }
}

TEST_F(CameraStatusTableTest, SoundAlertNeedsNotifyOnSound) {
    SaveCameras(1, [](int, CameraSettings& s) { s.detectSound = true; });
    At(10000);
    Table::PushAudioSample(0, FloatSample(1.0f));
    // Detection and alert are separate: the sample counts as loud, but without notifyOnSound no
    // alert is raised.
    EXPECT_TRUE(Table::IsSoundDetected(0));
    EXPECT_FALSE(Table::TakeSoundNotification(0));
}

// A repeated light needs more than 500 ms since the last post: 500 is held back and 501 goes out.
// Turning loud at 502 posts at once and restarts the count, so 1002 waits and 1003 posts. Turning
// quiet at 1004 gets no such exception and is posted only at 1504, 501 ms after the last one.
TEST_F(CameraStatusTableTest, SoundLightIsPacedAtFiveHundredMsExceptOnARisingEdge) {
    SaveCameras(2, [](int, CameraSettings& s) { s.detectSound = true; });
    const struct {
        int64_t atMs;
        bool loud;
        int posted;  // -1 nothing, else the posted value
    } steps[] = {
        {0, false, 0},  // the first light after a reset goes out at once
        {500, false, -1}, {501, false, 0}, {502, true, 1},  // rising edge
        {1002, true, -1}, {1003, true, 1}, {1004, false, -1}, {1503, false, -1}, {1504, false, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.atMs);
        At(step.atMs);
        Table::PushAudioSample(0, FloatSample(step.loud ? 1.0f : 0.0f));
        // The stored state follows every sample immediately; only the post is paced.
        EXPECT_EQ(Table::IsSoundDetected(0), step.loud);
        const auto received = Drain();
        if (step.posted < 0) {
            EXPECT_TRUE(received.empty());
        } else {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].name, kSoundDetectedNotification);
            EXPECT_EQ(received[0].Bool(kSoundDetectedKey), step.posted == 1);
        }
    }

    // A camera that is not selected posts nothing and keeps its last light,
    // so its first sample once selected posts at once.
    Table::PushAudioSample(1, FloatSample(1.0f));
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(Table::IsSoundDetected(1));
    Table::SetSelectedCamera(1);
    // This is 1 ms after the unselected push, and both samples are loud, so there is no rising
    // edge. The post goes out only because the earlier push did not count as a light.
    At(1505);
    Table::PushAudioSample(1, FloatSample(1.0f));
    EXPECT_EQ(DrainCount(kSoundDetectedNotification), 1u);
}

// notifyOnSound and recordOnSound are on to show that they have no effect while detectSound is
// off, even for a full-scale sample. The live queue is filled regardless.
TEST_F(CameraStatusTableTest, WithoutDetectSoundAudioIsQueuedButNotJudged) {
    SaveCameras(1, [](int, CameraSettings& s) {
        s.detectSound = false;
        s.notifyOnSound = true;
        s.recordOnSound = true;
    });
    At(10000);
    Table::PushAudioSample(0, FloatSample(1.0f));
    EXPECT_FALSE(Table::IsSoundDetected(0));
    EXPECT_FALSE(Table::IsRecording(0));
    EXPECT_FALSE(Table::TakeSoundNotification(0));
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(Table::TakeLiveAudio(0).size(), 1u);
}

// The loud sample must switch recording on before it is offered to the recorder queue. In the
// other order, the clearing that goes with switching on would drop the very sound that triggered
// the recording.
TEST_F(CameraStatusTableTest, LoudSoundStartsRecordingAndTheSampleReachesTheRecorder) {
    SaveCameras(1, [](int, CameraSettings& s) {
        s.detectSound = true;
        s.recordOnSound = true;
    });
    At(1234);
    Table::PushAudioSample(0, FloatSample(0.2f, 1));
    EXPECT_FALSE(Table::IsRecording(0)) << "quiet";
    EXPECT_TRUE(Table::TakeRecorderSamples(0).empty());

    Table::PushAudioSample(0, FloatSample(0.9f, 2));
    EXPECT_TRUE(Table::IsRecording(0));
    EXPECT_EQ(Ms(Table::GetSoundRecordTime(0)), m_start + 1234);
    const auto recorded = Table::TakeRecorderSamples(0);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].HasAudio());
    EXPECT_FALSE(recorded[0].HasVideo());
    EXPECT_EQ(recorded[0].Motion(), 0);
    // The quiet sample took number 0 without reaching the recorder, so the first recorded sample
    // is number 1. Live and recorder queues share one numbering.
    EXPECT_EQ(recorded[0].Audio().Sequence(), 1);
    EXPECT_EQ(Marker(recorded[0].Audio()), 2);

    const auto live = Table::TakeLiveAudio(0);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].Sequence(), 0);
    EXPECT_EQ(live[1].Sequence(), 1);
    EXPECT_EQ(live[1], recorded[0].Audio());
    EXPECT_TRUE(Table::TakeLiveAudio(0).empty());

    At(5000);
    Table::PushAudioSample(0, FloatSample(0.9f));
    EXPECT_EQ(Ms(Table::GetSoundRecordTime(0)), m_start + 5000) << "refreshed while on";
}

TEST_F(CameraStatusTableTest, AudioSequenceWrapsToZeroAfterTheLargestValue) {
    const int32_t max = std::numeric_limits<int32_t>::max();
    // Sets the number that the next sample will get. The table must test for the maximum before
    // adding one, since overflow of a signed int is undefined in C++; the numbers run 2147483646,
    // 2147483647, 0.
    Table::SetAudioSequenceForTesting(0, max - 1);
    AudioSample first = FloatSample(0.0f);
    Table::PushAudioSample(0, first);
    EXPECT_EQ(first.Sequence(), max - 1) << "the caller's sample gets its number";
    Table::PushAudioSample(0, FloatSample(0.0f));
    Table::PushAudioSample(0, FloatSample(0.0f));
    const auto live = Table::TakeLiveAudio(0);
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0].Sequence(), max - 1);
    EXPECT_EQ(live[1].Sequence(), max);
    EXPECT_EQ(live[2].Sequence(), 0);
}

TEST_F(CameraStatusTableTest, WantsVideoSampleOnlyWhileRecordingAndTwoHundredMsApart) {
    EXPECT_FALSE(Table::WantsVideoSample(0, false));
    EXPECT_FALSE(Table::WantsVideoSample(0, true)) << "force does not start a recording";

    Table::SetRecording(0, true);
    EXPECT_TRUE(Table::WantsVideoSample(0, false)) << "the first frame goes at once";
    At(1000);
    // Queuing a frame, not asking for one, starts the 200 ms interval. So 1199 is too early, 1200
    // is enough, and 1201 still says yes after the question at 1200. Force skips the interval but
    // not the need for an active recording.
    Table::QueueVideoForRecorder(0, PixelBuffer(64, 48), false);
    const struct {
        int64_t atMs;
        bool force;
        bool wants;
    } steps[] = {
        {1000, false, false}, {1000, true, true},  {1199, false, false},
        {1199, true, true},   {1200, false, true}, {1201, false, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.atMs);
        At(step.atMs);
        EXPECT_EQ(Table::WantsVideoSample(0, step.force), step.wants);
    }
    Table::SetRecording(0, false);
    EXPECT_FALSE(Table::WantsVideoSample(0, true));
}

// Frames taller than the limit, 640 with highRes and 320 without, are shrunk to it, and the width
// is rounded down to an even number. For 640 x 480 at the low setting, 640 * 320 / 480 = 426.
// Smaller frames are not enlarged. For 2 x 1000 the width would be 1, then 0 once made even.
TEST_F(CameraStatusTableTest, RecorderFramesAreScaledToTheResolutionSetting) {
    SaveCameras(2, [](int index, CameraSettings& s) { s.highRes = index == 0; });
    const struct {
        int camera;
        int width, height;
        int queuedWidth, queuedHeight;
    } cases[] = {
        {0, 1280, 720, 1136, 640},  // 1280 x 640 / 720 = 1137, down to even
        {0, 640, 480, 640, 480},
        {0, 640, 640, 640, 640},
        {1, 640, 480, 426, 320},
        {1, 320, 240, 320, 240},
        {1, 1920, 1080, 568, 320},
        {0, 2, 1000, 2, 1000},  // scaling to width 0 fails: the frame goes as it came
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Table::SetRecording(c.camera, true);
        PixelBuffer frame(c.width, c.height);
        // Checked before the frame is moved away, so a failed allocation is not mistaken for a
        // scaling result.
        ASSERT_EQ(frame.Width(), c.width);
        Table::QueueVideoForRecorder(c.camera, std::move(frame), c.camera == 0);
        const auto queued = Table::TakeRecorderSamples(c.camera);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_TRUE(queued[0].HasVideo());
        EXPECT_FALSE(queued[0].HasAudio());
        EXPECT_EQ(queued[0].Video().Width(), c.queuedWidth);
        EXPECT_EQ(queued[0].Video().Height(), c.queuedHeight);
        EXPECT_EQ(queued[0].Motion(), c.camera == 0 ? 1 : 0);
    }
}

// SetRecording and ToggleRecording share the rule that only a change from off to on clears the
// recorder queue and the record times. ToggleRecording also stamps the manual time, in both
// directions.
TEST_F(CameraStatusTableTest, SwitchingRecordingOnClearsTheQueueOnlyFromOff) {
    At(100);
    Table::SetRecording(0, true);
    Table::QueueAudioForRecorder(0, FloatSample(0.5f));
    Table::QueueVideoForRecorder(0, PixelBuffer(32, 32), true);
    At(300);
    Table::ToggleRecording(0);  // on -> off, still stamped
    EXPECT_FALSE(Table::IsRecording(0));
    EXPECT_EQ(Ms(Table::GetManualRecordTime(0)), m_start + 300);

    // Off keeps the queue and the times for the recorder to finish with.
    Table::SetRecording(0, false);
    EXPECT_EQ(Ms(Table::GetManualRecordTime(0)), m_start + 300);

    At(400);
    // Clearing must come before stamping, or the new time of 400 would be wiped to 0.
    Table::ToggleRecording(0);  // off -> on: cleared, then stamped
    EXPECT_TRUE(Table::IsRecording(0));
    EXPECT_EQ(Ms(Table::GetManualRecordTime(0)), m_start + 400);
    EXPECT_TRUE(Table::TakeRecorderSamples(0).empty());

    Table::QueueAudioForRecorder(0, FloatSample(0.5f));
    Table::SetRecording(0, true);  // already on: nothing cleared
    EXPECT_EQ(Ms(Table::GetManualRecordTime(0)), m_start + 400);
    EXPECT_EQ(Table::TakeRecorderSamples(0).size(), 1u);

    Table::SetRecording(0, false);
    Table::QueueAudioForRecorder(0, FloatSample(0.5f));
    Table::SetRecording(0, true);
    // SetRecording clears on this switch but does not stamp, so the manual time reads 0, unlike
    // after a toggle.
    EXPECT_EQ(Table::GetManualRecordTime(0).tv_sec, 0);
    EXPECT_TRUE(Table::TakeRecorderSamples(0).empty());
}

// Each result updates the stored state, but a post needs the selected camera and a recording needs
// recordOnMotion. Camera 0 is selected by the fixture.
TEST_F(CameraStatusTableTest, MotionResultsTriggerRecordingAndPostTheLightForTheSelectedCamera) {
    SaveCameras(2, [](int index, CameraSettings& s) { s.recordOnMotion = index == 0; });
    At(700);
    Table::SetMotionDetected(1, true);
    EXPECT_TRUE(Table::IsMotionDetected(1));
    EXPECT_FALSE(Table::IsRecording(1)) << "RecordOnMotion off";
    EXPECT_TRUE(Drain().empty()) << "not the selected camera";

    Table::SetMotionDetected(0, true);
    EXPECT_TRUE(Table::IsRecording(0));
    EXPECT_EQ(Ms(Table::GetMotionRecordTime(0)), m_start + 700);
    Table::QueueAudioForRecorder(0, FloatSample(0.5f));

    At(900);
    Table::SetMotionDetected(0, false);
    Table::SetMotionDetected(0, false);  // no pacing: one light per run
    EXPECT_FALSE(Table::IsMotionDetected(0));
    // A negative result neither stops the recording nor moves its time; only the next positive
    // one, at 1100, does.
    EXPECT_EQ(Ms(Table::GetMotionRecordTime(0)), m_start + 700);
    At(1100);
    Table::SetMotionDetected(0, true);
    EXPECT_EQ(Ms(Table::GetMotionRecordTime(0)), m_start + 1100);
    EXPECT_EQ(Table::TakeRecorderSamples(0).size(), 1u) << "a refresh keeps the queue";

    const auto received = Drain();
    ASSERT_EQ(received.size(), 4u);
    const bool lights[] = {true, false, false, true};
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].name, kMotionDetectedNotification);
        EXPECT_EQ(received[i].Bool(kMotionDetectedKey), lights[i]);
    }
}

TEST_F(CameraStatusTableTest, AlertsAndMarksAreOneShotAndTheEventNameIsKept) {
    Table::SetMotionNotification(3, "2024-01-01_00.00.07");
    Table::SetSettingsChanged(3);
    EXPECT_TRUE(Table::TakeMotionNotification(3));
    EXPECT_FALSE(Table::TakeMotionNotification(3));
    EXPECT_TRUE(Table::TakeSettingsChanged(3));
    EXPECT_FALSE(Table::TakeSettingsChanged(3));
    // Camera 4 was never marked, so this shows that the alert of camera 3 does not spill over.
    EXPECT_FALSE(Table::TakeMotionNotification(4));

    Table::SetMotionNotification(3, "2024-01-01_00.00.09");
    // The reset withdraws the pending alert but leaves the event name, which changes only with
    // another SetMotionNotification call, even one with an empty name.
    Table::ResetCamera(3);
    EXPECT_FALSE(Table::TakeMotionNotification(3));
    EXPECT_EQ(Table::GetMotionEventName(3), "2024-01-01_00.00.09");
    Table::SetMotionNotification(3, "");
    EXPECT_EQ(Table::GetMotionEventName(3), "");
}

// The two texts post differently: an upload error posts only when its text changes, so two equal
// calls give one post, while a network camera error posts on each call and gives two.
TEST_F(CameraStatusTableTest, ErrorTextsLiveInTheBridgeWithItsPostingRules) {
    Table::SetCloudUploadError(2, "quota");
    Table::SetCloudUploadError(2, "quota");
    EXPECT_EQ(DrainCount(CloudUploadErrorNotification), 1u);
    Table::SetNetworkCameraError(2, "offline");
    Table::SetNetworkCameraError(2, "offline");
    EXPECT_EQ(DrainCount(kReceivedNetworkCameraErrorNotification), 2u);
    EXPECT_EQ(Table::GetNetworkCameraError(2), "offline");
    EXPECT_EQ(CameraStatusBridge::NetworkCameraError(2), "offline");
    EXPECT_EQ(Table::GetCloudUploadError(2), "quota");

    Table::ResetCamera(2);
    EXPECT_EQ(Table::GetNetworkCameraError(2), "");
    EXPECT_EQ(Table::GetCloudUploadError(2), "quota") << "kept over resets";
    // Discards whatever the reset posted, so that the count below covers the clearing alone.
    Drain();

    Table::ClearCloudUploadErrors();
    EXPECT_EQ(Table::GetCloudUploadError(2), "");
    EXPECT_EQ(DrainCount(CloudUploadErrorNotification), 1u) << "only camera 2 changed";
}

TEST_F(CameraStatusTableTest, BridgeCallsPostOnTheMainQueue) {
    SaveCameras(1, [](int, CameraSettings& s) {
        s.notifyOnMotion = true;
        s.notifyOnSound = true;
    });
    // Removes posts left over from saving the settings, which would shift the indexes checked
    // below.
    Drain();
    Table::PostProbedUrlUpdated(0);
    Table::PostPong();
    Table::PostPTZ(5, 3);
    Table::DisableNotify(0, CameraStatusBridge::kDisableSound);
    EXPECT_TRUE(m_received.empty()) << "nothing is delivered inline";
    const auto received = Drain();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].name, kProbedUrlUpdatedNotification);
    EXPECT_EQ(received[1].name, kReceivedPongNotification);
    EXPECT_EQ(received[2].name, kPTZNotification);
    EXPECT_EQ(received[2].Int(kCameraIndexKey), 5);
    EXPECT_EQ(received[3].name, kDetectionSettingsUpdatedNotification);
    // Reads the settings afresh from the store, which shows that DisableNotify saved its change
    // and cleared only the sound flag.
    const CameraSettings after(0);
    EXPECT_FALSE(after.notifyOnSound);
    EXPECT_TRUE(after.notifyOnMotion);
}

TEST_F(CameraStatusTableTest, FindLANSourcesMatchesTheAccountHashInIndexOrder) {
    const ByteBuffer shared("00112233445566778899aabbccddeeff00112233");
    const ByteBuffer other("ffeeddccbbaa99887766554433221100ffeeddcc");
    // The slots are filled out of order and each source carries index 42. The results come back as
    // 2, 5 and 9, so the order and the reported index come from the slot, not from the insertion
    // or the source.
    for (int index : {9, 2, 5, 7}) {
        LANSource source;
        source.SetAccountHash(index == 7 ? other : shared);
        source.SetCameraIndex(42);
        Table::SetLANSource(index, source);
    }
    const auto found = Table::FindLANSources(shared);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].GetCameraIndex(), 2);
    EXPECT_EQ(found[1].GetCameraIndex(), 5);
    EXPECT_EQ(found[2].GetCameraIndex(), 9);
    EXPECT_EQ(found[0].GetAccountHash(), shared);
    EXPECT_TRUE(
        Table::FindLANSources(ByteBuffer("0102030405060708090a0b0c0d0e0f1011121314")).empty());
    // The whole hash has to match, not just the leading part that both have in common.
    EXPECT_TRUE(Table::FindLANSources(ByteBuffer("0011")).empty()) << "a shorter prefix";

    Table::ResetCamera(5);
    EXPECT_EQ(Table::FindLANSources(shared).size(), 2u);
    ASSERT_EQ(Table::FindLANSources(other).size(), 1u);
    EXPECT_EQ(Table::FindLANSources(other)[0].GetCameraIndex(), 7);
}

// Each queue drops its oldest element when full. With three samples over the cap, numbers 0 to 2
// are gone and the front is 3; one viewer too many drops port 1000; one recorder sample too many
// drops marker 0.
TEST_F(CameraStatusTableTest, QueuesKeepTheNewestElementsAtTheirCaps) {
    for (size_t i = 0; i < Table::kMaxLiveAudio + 3; ++i)
        Table::PushAudioSample(0, FloatSample(0.0f));
    const auto live = Table::TakeLiveAudio(0);
    ASSERT_EQ(live.size(), Table::kMaxLiveAudio);
    EXPECT_EQ(live.front().Sequence(), 3);
    EXPECT_EQ(live.back().Sequence(), static_cast<int32_t>(Table::kMaxLiveAudio + 2));

    for (size_t i = 0; i < Table::kMaxLanViewers + 1; ++i)
        Table::PushLanViewer(1, Host(0, NetAddress(0x0a000001u, static_cast<int>(1000 + i))));
    const auto viewers = Table::TakeLanViewers(1);
    ASSERT_EQ(viewers.size(), Table::kMaxLanViewers);
    EXPECT_EQ(viewers.front().GetPublicAddress().GetPort(), 1001);
    EXPECT_TRUE(Table::TakeLanViewers(1).empty());

    Table::SetRecording(2, true);
    for (size_t i = 0; i < Table::kMaxRecorderSamples + 1; ++i)
        Table::QueueAudioForRecorder(2, FloatSample(0.0f, static_cast<int>(i)));
    const auto recorded = Table::TakeRecorderSamples(2);
    ASSERT_EQ(recorded.size(), Table::kMaxRecorderSamples);
    EXPECT_EQ(Marker(recorded.front().Audio()), 1);
}

TEST_F(CameraStatusTableTest, ResetAllResetsEveryRecordAndKeepsTheLock) {
    SaveCameras(1, [](int, CameraSettings& s) {
        s.detectSound = true;
        s.recordOnSound = true;
    });
    // The address is compared because a reset must not replace the mutex: other threads may be
    // holding it or waiting on it.
    std::recursive_mutex* lock = &CameraStatusBridge::Mutex();
    // The first and last slots are used, so a loop in ResetAll that stops short or starts late
    // would be noticed.
    for (int index : {0, 15}) {
        Table::SetViewerCount(index, 4);
        Table::PushAudioSample(index, FloatSample(1.0f));
        Table::SetMotionNotification(index, "name");
        Table::SetSettingsChanged(index);
        Table::SetMotionDetected(index, true);
        Table::ToggleRecording(index);
        Table::QueueAudioForRecorder(index, FloatSample(0.5f));
        Table::PushLanViewer(index, Host(0, NetAddress(0x0a000001u, 9)));
        LANSource source;
        source.SetAccountHash(ByteBuffer("aa"));
        Table::SetLANSource(index, source);
        Table::SetNetworkCameraError(index, "offline");
        Table::SetCloudUploadError(index, "quota");
    }
    At(2000);
    Table::ResetAll();
    EXPECT_EQ(&CameraStatusBridge::Mutex(), lock);
    for (int index : {0, 15}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(Table::TakeLiveAudio(index).empty());
        EXPECT_FALSE(Table::TakeMotionNotification(index));
        EXPECT_FALSE(Table::TakeSettingsChanged(index));
        EXPECT_FALSE(Table::IsMotionDetected(index));
        EXPECT_FALSE(Table::IsSoundDetected(index));
        EXPECT_FALSE(Table::IsRecording(index));
        EXPECT_EQ(Table::GetManualRecordTime(index).tv_sec, 0);
        EXPECT_EQ(Table::GetMotionRecordTime(index).tv_sec, 0);
        EXPECT_EQ(Table::GetSoundRecordTime(index).tv_sec, 0);
        EXPECT_TRUE(Table::TakeRecorderSamples(index).empty());
        EXPECT_TRUE(Table::TakeLanViewers(index).empty());
        EXPECT_EQ(Table::GetNetworkCameraError(index), "");
        // The event name and the upload error are the two per-camera values in this test that
        // survive; everything else checked here reads as new.
        EXPECT_EQ(Table::GetMotionEventName(index), "name");
        EXPECT_EQ(Table::GetCloudUploadError(index), "quota");
        AudioSample sample = FloatSample(0.0f);
        Table::PushAudioSample(index, sample);
        // The audio numbering starts again at 0, which a reader of the live queue has to expect
        // after a reset.
        EXPECT_EQ(sample.Sequence(), 0);
    }
    EXPECT_TRUE(Table::FindLANSources(ByteBuffer("aa")).empty());
}

TEST_F(CameraStatusTableTest, TableWideValues) {
    Table::SetSelectedCamera(7);
    Table::SetRouterStatus("UPnP Success");
    Table::SetPublicProxyStatus("Listening on port 13000");
    EXPECT_EQ(Table::GetSelectedCamera(), 7);
    EXPECT_EQ(Table::GetRouterStatus(), "UPnP Success");
    EXPECT_EQ(Table::GetPublicProxyStatus(), "Listening on port 13000");
    Table::ResetAll();
    EXPECT_EQ(Table::GetSelectedCamera(), 7) << "not part of the records";
    // The fixture does not touch the status texts, so the test empties them itself and leaves
    // nothing for later tests.
    Table::SetRouterStatus("");
    Table::SetPublicProxyStatus("");
    EXPECT_EQ(Table::GetRouterStatus(), "");
    EXPECT_TRUE(Drain().empty()) << "status texts post nothing";
}

TEST_F(CameraStatusTableTest, IndexesOutsideTheTableReadEmptyAndWriteNothing) {
    SaveCameras(1, [](int, CameraSettings& s) {
        s.detectSound = true;
        s.notifyOnSound = true;
        s.recordOnMotion = true;
        s.recordOnSound = true;
    });
    const ByteBuffer hash("0102");
    for (int index : {0, 15}) Table::SetMotionNotification(index, "kept");
    // Uses up the alerts but leaves the names. An alert found on slot 0 or 15 at the end could
    // then only come from a call with a bad index.
    Table::TakeMotionNotification(0);
    Table::TakeMotionNotification(15);
    At(10000);
    // Covers the values right next to the range, -1 and 16, where a comparison that is off by one
    // would let a call through, and the smallest int, which cannot be negated.
    for (int index : {-1, 16, 17, 1000, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(index);
        // Selecting the same bad index matters: otherwise a missing post could be explained by the
        // camera not being selected, not by the range check.
        Table::SetSelectedCamera(index);
        Table::SetViewerCount(index, 3);
        AudioSample sample = FloatSample(1.0f);
        sample.SetSequence(77);
        Table::PushAudioSample(index, sample);
        // The number set by the caller stays, so the sample was not numbered before the index was
        // rejected.
        EXPECT_EQ(sample.Sequence(), 77);
        Table::QueueAudioForRecorder(index, FloatSample(1.0f));
        Table::QueueVideoForRecorder(index, PixelBuffer(64, 48), true);
        Table::SetRecording(index, true);
        Table::ToggleRecording(index);
        Table::SetMotionDetected(index, true);
        Table::SetMotionNotification(index, "name");
        Table::SetSettingsChanged(index);
        Table::SetNetworkCameraError(index, "offline");
        Table::SetCloudUploadError(index, "quota");
        Table::PostProbedUrlUpdated(index);
        Table::DisableNotify(index, CameraStatusBridge::kDisableSound);
        LANSource source;
        source.SetAccountHash(hash);
        Table::SetLANSource(index, source);
        Table::PushLanViewer(index, Host(0, NetAddress(0x0a000001u, 9)));
        Table::SetAudioSequenceForTesting(index, 5);
        Table::ResetCamera(index);
        Table::ResetRecording(index);

        EXPECT_TRUE(Table::TakeLiveAudio(index).empty());
        EXPECT_TRUE(Table::TakeRecorderSamples(index).empty());
        EXPECT_TRUE(Table::TakeLanViewers(index).empty());
        EXPECT_FALSE(Table::WantsVideoSample(index, true));
        EXPECT_FALSE(Table::IsRecording(index));
        EXPECT_FALSE(Table::IsMotionDetected(index));
        EXPECT_FALSE(Table::IsSoundDetected(index));
        EXPECT_FALSE(Table::TakeMotionNotification(index));
        EXPECT_FALSE(Table::TakeSoundNotification(index));
        EXPECT_FALSE(Table::TakeSettingsChanged(index));
        EXPECT_EQ(Table::GetMotionEventName(index), "");
        EXPECT_EQ(Table::GetNetworkCameraError(index), "");
        EXPECT_EQ(Table::GetCloudUploadError(index), "");
        EXPECT_EQ(Table::GetManualRecordTime(index).tv_sec, 0);
        EXPECT_EQ(Table::GetMotionRecordTime(index).tv_sec, 0);
        EXPECT_EQ(Table::GetSoundRecordTime(index).tv_sec, 0);
        EXPECT_EQ(Table::GetSelectedCamera(), index) << "the selection itself is not an index";
    }
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(Table::FindLANSources(hash).empty());
    // Sound notifications are still on for camera 0, so the DisableNotify calls with bad indexes
    // did not end up there.
    EXPECT_TRUE(CameraSettings(0).notifyOnSound);
    // Slots 0 and 15 are the neighbours of the range and would be the likely ones to change if an
    // index were clamped or ran over the edge.
    for (int index : {0, 15}) {
        EXPECT_FALSE(Table::IsRecording(index));
        EXPECT_TRUE(Table::TakeLiveAudio(index).empty());
        EXPECT_EQ(Table::GetMotionEventName(index), "kept");
        EXPECT_FALSE(Table::TakeMotionNotification(index));
    }
}

// Four producers push into the table while one consumer drains it; every
// sample must arrive once, in sequence, with its own contents.
TEST_F(CameraStatusTableTest, ProducersAndAConsumerSeeWholeSamplesInOrder) {
    SaveCameras(2, [](int index, CameraSettings& s) {
        s.detectSound = index == 1;
        s.notifyOnSound = index == 1;
    });
    constexpr int kSamples = 4000;
    constexpr int kFrames = 400;
    constexpr int kMarks = 2000;
    // A producer goes on while at most 32 of its items are unconsumed and then adds one, so up to
    // 33 can be waiting. The recorder queue has an audio and a video producer, so it can hold 66.
    // Raising this number means checking it against the caps, since a full queue drops samples and
    // the count would fail.
    constexpr int kBacklog = 32;  // keeps every queue below its cap
    Table::SetRecording(0, true);

    std::atomic<int> consumedAudio[2] = {0, 0};
    std::atomic<int> consumedRecorderAudio{0};
    std::atomic<int> consumedRecorderVideo{0};
    std::atomic<int> consumedViewers{0};
    std::atomic<bool> producersDone{false};
    auto waitFor = [](const std::atomic<int>& consumed, int produced) {
        while (produced - consumed.load() > kBacklog) std::this_thread::yield();
    };

    std::vector<std::thread> producers;
    for (int camera = 0; camera < 2; ++camera) {
        producers.emplace_back([&, camera] {
            for (int i = 0; i < kSamples; ++i) {
                // Camera 0 feeds both the live and the recorder queue, so it has to wait for
                // whichever is drained more slowly. Odd samples are loud, and the last one, 3999,
                // is odd.
                waitFor(consumedAudio[camera], i);
                if (camera == 0)
                    waitFor(consumedRecorderAudio, i);
                Table::PushAudioSample(camera, FloatSample(i % 2 ? 0.9f : 0.1f, i));
            }
        });
    }
    producers.emplace_back([&] {
        for (int i = 0; i < kFrames; ++i) {
            waitFor(consumedRecorderVideo, i);
            // The 64 x 48 frame is below both height limits and is not scaled, so the consumer can
            // check its width. The motion flag alternates and serves as a one-bit sequence check.
            Table::QueueVideoForRecorder(0, PixelBuffer(64, 48), i % 2 == 0);
        }
    });
    producers.emplace_back([&] {
        for (int i = 0; i < kMarks; ++i) {
            waitFor(consumedViewers, i);
            Table::SetMotionDetected(2, i % 2 == 0);
            Table::SetSettingsChanged(2);
            // The port carries the running number, from 0 to 1999, which fits in 16 bits. The last
            // motion result is for 1999, an odd number, and so is false.
            Table::PushLanViewer(2, Host(0, NetAddress(0x0a000001u, i)));
        }
    });

    // These plain counters belong to the consuming thread alone. The producers see progress only
    // through the atomic copies.
    int nextSequence[2] = {0, 0};
    int recorderAudio = 0;
    int recorderVideo = 0;
    int viewers = 0;
    bool torn = false;
    // Runs on the test thread, the one bound to the main queue, so it can also deliver pending
    // posts while the producers work.
    auto drain = [&] {
        for (int camera = 0; camera < 2; ++camera) {
            for (const AudioSample& sample : Table::TakeLiveAudio(camera)) {
                // The sequence comes from the table and the marker from the producer, and both
                // count from 0. A lost, repeated or mixed-up sample breaks the match, and a loss
                // also spoils every later comparison.
                torn |= sample.Sequence() != nextSequence[camera] ||
                        Marker(sample) != nextSequence[camera];
                ++nextSequence[camera];
            }
            // Publishing the count after the samples were taken is what lets a waiting producer
            // continue.
            consumedAudio[camera] = nextSequence[camera];
        }
        // Audio and video interleave in an order that depends on the threads, so each kind is
        // checked only against its own counter.
        for (const MediaSample& sample : Table::TakeRecorderSamples(0)) {
            if (sample.HasAudio()) {
                torn |= sample.HasVideo() || sample.Audio().Sequence() != recorderAudio;
                ++recorderAudio;
            } else {
                torn |= !sample.HasVideo() || sample.Video().Width() != 64 ||
                        sample.Motion() != (recorderVideo % 2 == 0 ? 1 : 0);
                ++recorderVideo;
            }
        }
        consumedRecorderAudio = recorderAudio;
        consumedRecorderVideo = recorderVideo;
        for (const Host& viewer : Table::TakeLanViewers(2)) {
            torn |= viewer.GetPublicAddress().GetPort() != static_cast<uint16_t>(viewers);
            ++viewers;
        }
        consumedViewers = viewers;
        // The results are ignored; the calls are here to clear flags while other threads are
        // setting them.
        Table::TakeSettingsChanged(2);
        Table::TakeSoundNotification(1);
        MainQueue::Shared().RunPending();
    };
    // A separate thread does the joining because the test thread must keep draining. If it blocked
    // in join, the producers would wait forever for the backlog to shrink.
    std::thread watcher([&] {
        for (auto& producer : producers) producer.join();
        producersDone = true;
    });
    while (!producersDone.load()) drain();
    watcher.join();
    // Picks up items pushed between the last pass of the loop and the end of the producers;
    // without it the totals below could fall short.
    drain();

    EXPECT_FALSE(torn);
    EXPECT_EQ(nextSequence[0], kSamples);
    EXPECT_EQ(nextSequence[1], kSamples);
    EXPECT_EQ(recorderAudio, kSamples);
    EXPECT_EQ(recorderVideo, kFrames);
    EXPECT_EQ(viewers, kMarks);
    EXPECT_TRUE(Table::IsSoundDetected(1)) << "the last sample of camera 1 was loud";
    EXPECT_FALSE(Table::IsMotionDetected(2));
}

}  // namespace
}  // namespace vyra
