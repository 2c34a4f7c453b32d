// The event recorder on a manual clock: the live-state table queues frames
// and audio as a camera would, the test moves time in 200 ms steps and
// ticks the recorder, and outside tools judge the WebM files it leaves.
#include "events/EventRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/CameraSettings.h"
#include "events/EventCloudSink.h"
#include "events/EventFiles.h"
#include "events/WebmFile.h"
#include "events/WebmFileReader.h"
#include "media/CameraStatusTable.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"
#include "support/FfmpegDecodeCheck.h"
#include "support/RunCommand.h"
#include "support/SystemLogCapture.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kCamera = 0;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
// Five steps make a second; the step counts and expected times in the tests below build on this.
constexpr auto kStep = 200ms;
constexpr int kRate = 16000;

// A frame whose picture moves with n.
PixelBuffer Frame(int n) {
    PixelBuffer frame(kWidth, kHeight);
    uint8_t* y = frame.YPlane();
    for (int row = 0; row < kHeight; ++row)
        for (int column = 0; column < kWidth; ++column)
            y[row * kWidth + column] = static_cast<uint8_t>((row + column + 3 * n) & 0xff);
    // The fill starts at the V plane and covers both chroma planes, so it relies on them being
    // contiguous with V first. 128 is neutral chroma, which leaves a grey picture.
    std::fill(frame.VPlane(), frame.VPlane() + 2 * frame.ChromaSize(), 128);
    return frame;
}

// 200 ms of a 440 Hz tone, mono 32-bit float; at 0.3 below the default
// sound sensitivity's level, at 0.8 above it.
AudioSample Tone(int n, double level = 0.3) {
    std::vector<float> samples(kRate / 5);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(n * samples.size() + i) / kRate;
        samples[i] = static_cast<float>(level * std::sin(2 * M_PI * 440 * t));
    }
    constexpr int32_t kFloatPacked = 9;  // float, packed
    return AudioSample(samples.data(), static_cast<uint32_t>(samples.size() * sizeof(float)),
                       AudioSample::kKindPcm, kRate, 1, 32, 1, kFloatPacked, sizeof(float),
                       sizeof(float));
}

// Stands in for the cloud and records the calls that reach it. Images and purges are kept as event
// names only, and a video's buffers as their lengths, which is enough to match calls to events and
// to tell empty data from real data.
class CountingCloud final : public EventCloudSink {
public:
    void UploadCloudEventImage(const PixelBuffer&, const std::string&, const std::string&,
                               const std::string& eventName, const std::string&, const std::string&,
                               const std::string&, int) override {
        imageEvents.push_back(eventName);
    }
    void UploadCloudEventVideo(const std::string& path, const ByteBuffer& thumbnail,
                               const ByteBuffer& ped, const std::string&, const std::string&,
                               const std::string& eventName, int seconds, bool, const std::string&,
                               const std::string&, int) override {
        videos.push_back({path, eventName, seconds, thumbnail.Length(), ped.Length()});
    }
    void PurgeCloudEvent(const std::string&, const std::string& eventName, const std::string&,
                         const std::string&, int) override {
        purges.push_back(eventName);
    }

    struct Video {
        std::string path;
        std::string eventName;
        int seconds = 0;
        uint32_t thumbnailLength = 0;
        uint32_t pedLength = 0;
    };
    std::vector<std::string> imageEvents;
    std::vector<Video> videos;
    std::vector<std::string> purges;
};

class EventRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        SetEventCloudSink(&m_cloud);
    }
    void TearDown() override {
        // The recorder goes first because destroying it finalises an open event, and that should
        // happen while the sink is still registered.
        m_recorder.reset();
        SetEventCloudSink(nullptr);
    }

    void Store(const std::function<void(CameraSettings&)>& change) {
        // Each call starts from a fresh CameraSettings, so changes made by an earlier Store are
        // not carried over. A failed ASSERT returns only from this function, which is why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        CameraSettings settings;
        settings.lastVideoID = "test-camera";
        settings.motionEventsFolder = (m_environment.Folder() / "events").string();
        settings.recordOnMotion = true;
        change(settings);
        ASSERT_TRUE(settings.Save(kCamera, "test"));
    }

    std::string Folder() const { return EventsFolderPath(kCamera); }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> Webms() const { return ListEventFiles(Folder(), "webm"); }

    // One 200 ms step: time moves, the camera queues a frame (and audio),
    // then the recorder's turn. A loud step's audio goes through sound
    // detection, as a microphone's does.
    void Step(bool motion, bool audio = true, bool loud = false) {
        m_clock.Advance(kStep);
        if (motion)
            CameraStatusTable::SetMotionDetected(kCamera, true);
        if (loud) {
            AudioSample sample = Tone(m_frame, 0.8);
            CameraStatusTable::PushAudioSample(kCamera, sample);
        }
        if (CameraStatusTable::IsRecording(kCamera)) {
            CameraStatusTable::QueueVideoForRecorder(kCamera, Frame(m_frame), motion);
            if (audio && !loud)
                CameraStatusTable::QueueAudioForRecorder(kCamera, Tone(m_frame));
        }
        ++m_frame;
        m_recorder->Tick();
    }

    // Steps until the recorder's event ends (or the limit); the seconds from
    // the first step to the end.
    std::optional<double> RunUntilEnd(const std::function<bool(double)>& motionAt,
                                      double limitSeconds, bool audio = true,
                                      const std::function<bool(double)>& soundAt = {}) {
        for (int step = 1; step * 0.2 <= limitSeconds; ++step) {
            const double t = step * 0.2;
            const bool wasOpen = m_recorder->IsOpen();
            Step(motionAt(t), audio, soundAt && soundAt(t));
            if (wasOpen && !m_recorder->IsOpen())
                return t;
        }
        return std::nullopt;
    }

    // The block files of an event, by extension, that exist.
    std::vector<std::string> BlockFilesOf(const std::string& event) const {
        std::vector<std::string> found;
        for (const char* extension : {".raw", ".key", ".hdr", ".nfo"})
            if (fs::exists(Folder() + "/" + event + extension))
                found.push_back(extension);
        return found;
    }

    // Order matters here: the environment and the recorder are both given m_clock, so it is
    // declared first and destroyed last.
    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock};
    CountingCloud m_cloud;
    std::unique_ptr<EventRecorder> m_recorder;
    int m_frame = 0;
};

// ffmpeg decodes the whole file without a complaint.
void ExpectDecodes(const std::string& path) {
    const test::CommandResult result = test::DecodeWithFfmpeg(path);
    EXPECT_EQ(result.exitCode, 0) << path;
    // The output is checked as well because ffmpeg can report damaged data and still exit with 0.
    EXPECT_EQ(result.output, "") << path;
}

TEST_F(EventRecorderTest, EndRulesDecideLengthAndWhatIsKept) {
    struct Case {
        const char* name;
        int motionThreshold;
        bool viewerStarted;
        std::function<bool(double)> motionAt;
        double expectedEnd;  // seconds after the first step, within 0.5
        bool kept;
    };
    // The event opens on the first step, at 0.2 s, so the 300 s limit gives 300.2. In the last
    // case t < 0.3 holds only for that first step, and 30 s of quiet after it gives 30.2.
    const Case cases[] = {
        // Triggers until 5 s, then quiet: 30 s after the last counted one.
        {"quiet-after-motion", 1, false, [](double t) { return t <= 5.0; }, 35.0, true},
        // Motion that never stops still ends at 300 s.
        {"continuous-motion", 1, false, [](double) { return true; }, 300.2, true},
        // A viewer's recording ignores the quiet rule and is kept with no
        // counts.
        {"viewer-started", 1, true, [](double) { return false; }, 300.2, true},
        // One counted trigger of the three needed: discarded.
        {"below-threshold", 3, false, [](double t) { return t < 0.3; }, 30.2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            Store([&](CameraSettings& s) { s.motionRecordingThreshold = c.motionThreshold; }));
        CameraStatusTable::ResetAll();
        // The folder is emptied before the recorder is built, because its constructor recovers
        // block files it finds there and would pick up leftovers of the previous case.
        fs::remove_all(Folder());
        m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
        // Assigning in place keeps the object's address, so the pointer registered in SetUp stays
        // valid.
        m_cloud = {};
        if (c.viewerStarted)
            CameraStatusTable::ToggleRecording(kCamera);

        // The limit of 320 s leaves room beyond the longest expected end, so an event that
        // overruns shows up as a missing end or a wrong time.
        const std::optional<double> end = RunUntilEnd(c.motionAt, 320);
        ASSERT_TRUE(end.has_value());
        EXPECT_NEAR(*end, c.expectedEnd, 0.5);
        EXPECT_FALSE(CameraStatusTable::IsRecording(kCamera)) << "the end rules switch it off";

        const std::vector<std::string> webms = Webms();
        if (c.kept) {
            ASSERT_EQ(webms.size(), 1u);
            EXPECT_EQ(Files(), webms) << "only the WebM is left";
            const std::string path = Folder() + "/" + webms[0];
            ExpectDecodes(path);
            EXPECT_NEAR(GetWebmDuration(path), *end, 1.0);
        } else {
            EXPECT_TRUE(Files().empty()) << "no files kept";
        }
        // Cloud upload is off by default: nothing handed over.
        EXPECT_TRUE(m_cloud.videos.empty());
        EXPECT_TRUE(m_cloud.purges.empty());
        m_recorder.reset();
        CameraStatusTable::ToggleRecording(kCamera);  // clears the manual mark when switched on
        CameraStatusTable::SetRecording(kCamera, false);
    }
}

// Sound triggers count like motion ones, and the 30 s rule watches each
// kind on its own: one going quiet ends the event while the other goes on.
TEST_F(EventRecorderTest, EitherKindGoingQuietEndsTheEvent) {
    const struct {
        const char* name;
        std::function<bool(double)> motionAt;
        std::function<bool(double)> soundAt;
        double expectedEnd;  // seconds after the first step, within 0.5
        int motionCount;
        int soundCount;
    } cases[] = {
        {"sound until 5 s", [](double) { return false; }, [](double t) { return t <= 5.0; }, 35.0,
         0, 1},
        {"motion on, one sound at 10 s", [](double) { return true; },
         [](double t) { return std::abs(t - 10.0) < 0.1; }, 40.0, 1, 1},
        {"sound on, one motion at 10 s", [](double t) { return std::abs(t - 10.0) < 0.1; },
         [](double) { return true; }, 40.0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings& s) {
            s.detectSound = true;
            s.recordOnSound = true;
        }));
        CameraStatusTable::ResetAll();
        fs::remove_all(Folder());
        m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
        int motionCount = 0;
        int soundCount = 0;
        const std::optional<double> end = RunUntilEnd(
            [&](double t) {
                motionCount = m_recorder->GetInfo().motionCount;
                soundCount = m_recorder->GetInfo().soundCount;
                return c.motionAt(t);
            },
            320, false, c.soundAt);
        ASSERT_TRUE(end.has_value());
        EXPECT_NEAR(*end, c.expectedEnd, 0.5);
        EXPECT_EQ(motionCount, c.motionCount);
        EXPECT_EQ(soundCount, c.soundCount);
        const std::vector<std::string> webms = Webms();
        ASSERT_EQ(webms.size(), 1u) << "a counted trigger keeps the event";
        EXPECT_EQ(Files(), webms);
        m_recorder.reset();
        CameraStatusTable::SetRecording(kCamera, false);
    }
}

// A viewer's toggle marks the event as wanted: switching off an event whose
// counts stay below the threshold ends it at the next turn and keeps it.
TEST_F(EventRecorderTest, AViewersToggleOffKeepsAnEventBelowTheThreshold) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings& s) { s.motionRecordingThreshold = 3; }));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    for (int step = 0; step < 15; ++step) Step(step == 0);
    ASSERT_TRUE(m_recorder->IsOpen());
    ASSERT_EQ(m_recorder->GetInfo().motionCount, 1);
    const std::string event = m_recorder->GetEventName();
    CameraStatusTable::ToggleRecording(kCamera);
    ASSERT_FALSE(CameraStatusTable::IsRecording(kCamera));
    m_recorder->Tick();
    EXPECT_FALSE(m_recorder->IsOpen());
    EXPECT_EQ(Files(), std::vector<std::string>{event + ".webm"});
    ExpectDecodes(Folder() + "/" + event + ".webm");
}

// A kept event whose WebM cannot be built loses nothing: its block files
// stay, the cloud gets neither the video nor a purge, and the next start
// builds and uploads it.
TEST_F(EventRecorderTest, AKeptEventWhoseWebmFailsKeepsItsBlocksAndTellsTheCloudNothing) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings& s) {
        s.cloudUploadEnabled = true;
        s.uploadCloudVideos = true;
        s.uploadCloudImages = true;
        s.cloudEmail = "owner@example.com";
    }));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    for (int step = 0; step < 15; ++step) Step(step == 0);
    ASSERT_TRUE(m_recorder->IsOpen());
    const std::string event = m_recorder->GetEventName();
    const std::string webm = Folder() + "/" + event + ".webm";
    fs::create_directory(webm);  // stands where the WebM goes
    CameraStatusTable::SetRecording(kCamera, false);
    m_recorder->Tick();
    ASSERT_FALSE(m_recorder->IsOpen());
    EXPECT_EQ(BlockFilesOf(event), (std::vector<std::string>{".raw", ".key", ".hdr", ".nfo"}));
    EXPECT_TRUE(m_cloud.videos.empty());
    EXPECT_TRUE(m_cloud.purges.empty());

    // The next start finishes it.
    m_recorder.reset();
    fs::remove(webm);
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    EXPECT_TRUE(BlockFilesOf(event).empty());
    EXPECT_EQ(Webms(), std::vector<std::string>{event + ".webm"});
    ExpectDecodes(webm);
    ASSERT_EQ(m_cloud.videos.size(), 1u);
    EXPECT_EQ(m_cloud.videos[0].path, webm);
    EXPECT_EQ(m_cloud.videos[0].thumbnailLength, 0u) << "no stored frame after a restart";
    EXPECT_TRUE(m_cloud.purges.empty());
}

TEST_F(EventRecorderTest, TriggersCountOncePerSecondAndStopAtTheThreshold) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings& s) { s.motionRecordingThreshold = 3; }));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    // Triggers every 0.4 s: counted at the first one and then each time the
    // last counted one is more than a second old.
    std::vector<int> counts;
    for (int step = 1; step <= 20; ++step) {
        // Odd steps trigger at 0.2, 0.6, 1.0, 1.4 s and so on. The one at 1.0 s is only 0.8 s
        // after the first and is not counted; the one at 1.4 s is.
        Step(step % 2 == 1);
        counts.push_back(m_recorder->GetInfo().motionCount);
    }
    EXPECT_EQ(counts.front(), 1);
    // The run lasts 4 s, and by the spacing rule a fourth trigger would count at 3.8 s, so it is
    // the threshold that holds the number at 3.
    EXPECT_EQ(counts.back(), 3) << "stops at the threshold";
    // 1 at 0.2 s, 2 at 1.4 s (0.2 + 1.2), 3 at 2.6 s.
    EXPECT_EQ(counts[5], 1);
    // Index 6 is the seventh step, since the first step is stored at index 0: 7 * 0.2 = 1.4 s.
    EXPECT_EQ(counts[6], 2);
    EXPECT_EQ(counts[12], 3);
}

TEST_F(EventRecorderTest, KeyFramesAtTheStartAndAfterMoreThan24Seconds) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings&) {}));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    CameraStatusTable::ToggleRecording(kCamera);
    for (int step = 0; step < 300; ++step) Step(false, false);  // 60 s
    const EventIndex live = m_recorder->GetCurrentEventIndex();
    // Even at the widest allowed spacing, 25.2 s, key frames fall at 0, 25.2 and 50.4 s, so 60 s
    // must hold at least three. The 25200 ms bound below is 25 s plus one step.
    ASSERT_GE(live.keyTimecodes.size(), 3u);
    EXPECT_EQ(live.keyBlockIndices[0], 0) << "the event begins with a key frame";
    EXPECT_EQ(live.keyTimecodes[0], 0);
    // The encoder may add key frames of its own; the forced ones come after
    // 25 whole seconds at most.
    for (size_t i = 1; i < live.keyTimecodes.size(); ++i)
        EXPECT_LE(live.keyTimecodes[i] - live.keyTimecodes[i - 1], 25200);
    EXPECT_TRUE(live.codecPrivate.Length() == 0) << "no audio queued";
    CameraStatusTable::ToggleRecording(kCamera);  // the viewer stops it
    // Switching recording off only changes the status table; the recorder acts on it at its next
    // turn, so the WebM is expected only after this Tick.
    m_recorder->Tick();
    ASSERT_EQ(Webms().size(), 1u);
    ExpectDecodes(Folder() + "/" + Webms()[0]);
}

TEST_F(EventRecorderTest, StallsRewriteTheLastFrameAndAudioBeforeVideoIsDropped) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings&) {}));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    CameraStatusTable::ToggleRecording(kCamera);
    // Audio alone opens no event.
    CameraStatusTable::QueueAudioForRecorder(kCamera, Tone(0));
    m_recorder->Tick();
    EXPECT_FALSE(m_recorder->IsOpen());
    Step(false);
    ASSERT_TRUE(m_recorder->IsOpen());
    const size_t blocksAfterFirst = m_recorder->GetCurrentEventIndex().blockSizes.size();
    // 1.2 s without video: one rewrite; at 2.4 s another.
    int rewrites = 0;
    size_t before = blocksAfterFirst;
    for (int step = 0; step < 12; ++step) {
        // Time moves without Step, so no frame is queued and new blocks can come only from the
        // recorder itself. Five steps are exactly 1.0 s and not enough; the sixth, at 1.2 s,
        // brings the rewrite.
        m_clock.Advance(kStep);
        m_recorder->Tick();
        const size_t now = m_recorder->GetCurrentEventIndex().blockSizes.size();
        rewrites += static_cast<int>(now - before);
        before = now;
    }
    EXPECT_EQ(rewrites, 2);
}

TEST_F(EventRecorderTest, CloudGetsImagesVideosAndPurges) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings& s) {
        s.cloudUploadEnabled = true;
        s.cloudEmail = "owner@example.com";
        s.cloudPassword = "pw";
    }));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    ASSERT_TRUE(RunUntilEnd([](double t) { return t <= 1.0; }, 60).has_value());
    // Checked fatally because the next line takes element 0.
    ASSERT_EQ(m_cloud.videos.size(), 1u);
    const CountingCloud::Video& video = m_cloud.videos[0];
    EXPECT_EQ(video.path, Folder() + "/" + Webms()[0]);
    // The local file name is the cloud name followed by a dot and more, so the comparison includes
    // that dot to prove the cloud name stops right before it.
    EXPECT_EQ(video.eventName + ".", Webms()[0].substr(0, video.eventName.size() + 1))
        << "the cloud name has no milliseconds";
    EXPECT_GT(video.thumbnailLength, 0u) << "the first key frame, 73x55 (from 160x120)";
    // An empty index already serialises to eleven 32-bit words, 44 bytes, so more than 44 means
    // that the index has contents.
    EXPECT_GT(video.pedLength, 44u);
    // Motion runs to 1.0 s and the quiet rule adds 30 s.
    EXPECT_NEAR(video.seconds, 31, 1);
    // Each motion frame's image, for the same event.
    EXPECT_EQ(m_cloud.imageEvents.size(), 5u);
    EXPECT_EQ(m_cloud.imageEvents.front(), video.eventName);
    EXPECT_TRUE(m_cloud.purges.empty());

    // A discarded event purges its images instead.
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings& s) {
        s.cloudUploadEnabled = true;
        s.motionRecordingThreshold = 5;
    }));
    // The reference named video points into the list cleared here and must not be used from this
    // point on.
    m_cloud = {};
    // The same recorder runs this second event, so it has to pick up the newly stored threshold of
    // 5 by itself. Only the first step triggers, one count of five.
    ASSERT_TRUE(RunUntilEnd([](double t) { return t <= 0.2; }, 60).has_value());
    EXPECT_TRUE(m_cloud.videos.empty());
    EXPECT_EQ(m_cloud.purges.size(), 1u);
}

TEST_F(EventRecorderTest, RecoveryFinishesInterruptedEventsAndDropsTemporaryFiles) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings&) {}));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    // Two events cut off by a crash: one reached its threshold, one did
    // not. Their block files are copied while open (the recorder closes
    // them every turn), and put back after the recorder finished them.
    std::vector<std::string> bases;
    const fs::path stash = m_environment.Folder() / "stash";
    fs::create_directories(stash);
    // The first pass gives the event with motion, so bases[0] is the one recovery must keep and
    // bases[1] the one it must drop.
    for (const bool motion : {true, false}) {
        // Recording is switched on directly, so the pass without motion opens an event too, with
        // no trigger counted.
        CameraStatusTable::SetRecording(kCamera, true);
        for (int step = 0; step < 15; ++step) Step(motion && step == 0);
        ASSERT_TRUE(m_recorder->IsOpen());
        bases.push_back(Folder() + "/" + m_recorder->GetEventName());
        for (const auto& entry : fs::directory_iterator(Folder()))
            fs::copy_file(entry.path(), stash / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        CameraStatusTable::SetRecording(kCamera, false);
        m_recorder->Tick();
        // The finished WebM is removed so that the one found at the end can only come from
        // recovery. For the event without motion there is none, and remove then just returns
        // false.
        fs::remove(bases.back() + ".webm");
        m_clock.Advance(2s);
    }
    // The old recorder is gone before the block files return, so only the new one can deal with
    // them.
    m_recorder.reset();
    for (const auto& entry : fs::directory_iterator(stash))
        fs::copy_file(entry.path(), fs::path(Folder()) / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    const std::string tmp = bases[0] + ".tmp";
    std::ofstream(tmp) << "partial";
    CameraStatusTable::ResetAll();

    // Recovery runs inside the constructor: the checks follow without a single Tick.
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    EXPECT_FALSE(fs::exists(tmp));
    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 1u) << "the kept event's WebM, nothing else";
    EXPECT_EQ(Folder() + "/" + files[0], bases[0] + ".webm");
    ExpectDecodes(bases[0] + ".webm");
}

TEST_F(EventRecorderTest, DestroyingTheRecorderFinalisesTheOpenEvent) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings&) {}));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    // Four seconds with one trigger at the start stay well inside the 30 s quiet period, so the
    // event is still open when the recorder is destroyed.
    for (int step = 0; step < 20; ++step) Step(step == 0);
    ASSERT_TRUE(m_recorder->IsOpen());
    m_recorder.reset();
    ASSERT_EQ(Webms().size(), 1u);
    EXPECT_EQ(Files().size(), 1u);
    ExpectDecodes(Folder() + "/" + Webms()[0]);
}

TEST_F(EventRecorderTest, TheSystemLogTellsOfEachRecordingWithoutASecret) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings& s) {
        s.motionRecordingThreshold = 2;
        s.password = "Top/Secret@1";
        s.cloudPassword = "Cloud/Secret@2";
    }));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    test::SystemLogCapture log;
    const struct {
        const char* name;
        int triggers;      // counted motion triggers, 1.2 s apart
        bool webmBlocked;  // a folder stands where the WebM goes
        const char* end;   // the line at its end, %s the event's name
    } cases[] = {
        {"kept", 2, false, "recording finished (%s.webm)"},
        {"below the threshold", 1, false, "recording finished, not kept (%s)"},
        {"kept, but its WebM cannot be written", 2, true,
         "recording kept as blocks (%s): its video could not be built"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        CameraStatusTable::SetRecording(kCamera, true);
        for (int step = 0; step < 15; ++step) Step(step % 6 == 0 && step / 6 < c.triggers);
        ASSERT_TRUE(m_recorder->IsOpen());
        const std::string event = m_recorder->GetEventName();
        if (c.webmBlocked)
            fs::create_directory(Folder() + "/" + event + ".webm");
        CameraStatusTable::SetRecording(kCamera, false);
        m_recorder->Tick();
        ASSERT_FALSE(m_recorder->IsOpen());
        char end[200];
        std::snprintf(end, sizeof end, c.end, event.c_str());
        EXPECT_EQ((std::vector<std::string>{"camera 0: recording started (" + event + ")",
                                            std::string("camera 0: ") + end}),
                  log.LinesStartingWith("camera 0: recording"));
        log.ExpectNoText("Top/Secret@1");
        log.ExpectNoText("Cloud/Secret@2");
        m_clock.Advance(2s);
    }
}

TEST_F(EventRecorderTest, TimecodesNeverGoBackWhenTheWallClockDoes) {
    ASSERT_NO_FATAL_FAILURE(Store([](CameraSettings&) {}));
    m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    CameraStatusTable::ToggleRecording(kCamera);
    for (int step = 0; step < 10; ++step) Step(false);
    // The clock jumps back between two frames of one open event, so a timecode taken straight from
    // the wall clock would turn negative.
    m_clock.SetNow(m_clock.Now() - 1h);  // the user sets the clock back
    for (int step = 0; step < 10; ++step) Step(false);
    CameraStatusTable::ToggleRecording(kCamera);
    m_recorder->Tick();
    ASSERT_EQ(Webms().size(), 1u);
    const std::string path = Folder() + "/" + Webms()[0];
    ExpectDecodes(path);
    EventIndex index;
    WebmFileReader reader;
    // The index is rebuilt from the finished file, because the live index carries no block
    // timecodes.
    BuildEventIndex(index, reader, Webms()[0], path);
    ASSERT_FALSE(index.blockTimecodes.empty());
    EXPECT_TRUE(std::is_sorted(index.blockTimecodes.begin(), index.blockTimecodes.end()));
    // Twenty frames have nineteen gaps of 200 ms. Eighteen of them make 3600, so the gap across
    // the jump may add nothing, but time must go on advancing after it.
    EXPECT_GE(index.blockTimecodes.back(), 3600);
}

}  // namespace
}  // namespace vyra
