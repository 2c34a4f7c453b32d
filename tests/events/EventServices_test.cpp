// What viewers get from a camera's recorder: the event list, pictures,
// the live event's blocks, deletion, and the refusal of names that are not
// bare event file names of the camera's folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/CameraSettings.h"
#include "events/EventFiles.h"
#include "events/EventRecorder.h"
#include "media/CameraStatusTable.h"
#include "media/JpegCodec.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kCamera = 0;

// The luma is a diagonal gradient that n shifts, so successive frames differ: at width 640, pixel
// 641 lies at column 1, row 1 and gets 2 + n, modulo 256. The single fill from the V plane covers
// both chroma planes, which relies on them lying next to each other with V first; 128 is neutral,
// so the picture is grey.
PixelBuffer Frame(int width, int height, int n) {
    PixelBuffer frame(width, height);
    for (int i = 0; i < frame.LumaSize(); ++i)
        frame.YPlane()[i] = static_cast<uint8_t>((i % width + i / width + n) & 0xff);
    std::fill(frame.VPlane(), frame.VPlane() + 2 * frame.ChromaSize(), 128);
    return frame;
}

class EventServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        CameraSettings settings;
        settings.lastVideoID = "services-camera";
        settings.motionEventsFolder = (m_environment.Folder() / "events").string();
        settings.highRes = true;
        ASSERT_TRUE(settings.Save(kCamera, "test"));
        // Made only after the settings are saved, so the recorder starts with this test's events
        // folder already in place.
        m_recorder = std::make_unique<EventRecorder>(kCamera, m_clock);
    }
    void TearDown() override { m_recorder.reset(); }

    std::string Folder() const { return EventsFolderPath(kCamera); }

    // A viewer-started recording of the given length in 200 ms frames.
    void Record(double seconds, int width = 640, int height = 480, bool stop = true) {
        // A toggle would switch a running recording off, so it is skipped when one is on. That
        // lets a call with stop false be followed by another that adds frames to the same event.
        if (!CameraStatusTable::IsRecording(kCamera))
            CameraStatusTable::ToggleRecording(kCamera);
        // The clock moves after each tick, so the first frame is at 0 s and the last one 200 ms
        // before the end: 3.2 seconds give 16 frames, at 0 to 3.0 s.
        for (int step = 0; step * 0.2 < seconds; ++step) {
            CameraStatusTable::QueueVideoForRecorder(kCamera, Frame(width, height, step), false);
            m_recorder->Tick();
            m_clock.Advance(200ms);
        }
        if (stop) {
            // The toggle only changes the camera's status; the event is finished by the recorder's
            // next turn, so without this tick it would stay open and leave no WebM.
            CameraStatusTable::ToggleRecording(kCamera);
            m_recorder->Tick();
        }
    }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const EventListEntry& entry : m_recorder->ListEvents()) names.push_back(entry.name);
        return names;
    }

    // Declared before the environment, whose initializer takes a reference to it. The recorder
    // comes last, so it would also be destroyed before the clock it uses.
    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock};
    std::unique_ptr<EventRecorder> m_recorder;
};

TEST_F(EventServicesTest, ListsOnlyEventFilesOfAtLeastASecond) {
    Record(3.2);
    std::vector<std::string> made = ListEventFiles(Folder(), "webm");
    ASSERT_EQ(made.size(), 1u);
    const std::string event = "2018-03-04_05.06.07.089.webm";
    // A fixed name makes the expected entry known, and the copy and the link below are made from
    // this valid file.
    fs::rename(fs::path(Folder()) / made[0], fs::path(Folder()) / event);
    Record(0.8);  // too short to list
    made = ListEventFiles(Folder(), "webm");
    // The short event does have a WebM in the folder, so its absence from the list below comes
    // from its length, not from a recording that failed.
    ASSERT_EQ(made.size(), 2u);

    const fs::path folder = Folder();
    // Each of these entries breaks one condition for being listed: the name pattern, a leading
    // dot, being a regular file (a folder, then a link), and the extension. The hidden copy and
    // the link lead to a playable event, so unreadable content cannot be what keeps them out.
    std::ofstream(folder / "notes.txt") << "not an event";
    fs::copy_file(folder / event, folder / ".hidden.webm");
    fs::create_directory(folder / "2018-03-05_01.00.00.000.webm");
    fs::create_symlink(folder / event, folder / "2018-03-06_01.00.00.000.webm");
    std::ofstream(folder / "2018-03-07_01.00.00.000.raw") << "x";

    const std::vector<EventListEntry> entries = m_recorder->ListEvents();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, event);
    EXPECT_EQ(entries[0].duration, 3);
    EXPECT_EQ(entries[0].size, static_cast<int32_t>(fs::file_size(folder / event)));
}

TEST_F(EventServicesTest, TheEventBeingRecordedIsListedAndServedFromItsBlocks) {
    Record(0.6, 640, 480, false);
    EXPECT_TRUE(Names().empty()) << "not during its first second";
    // Recording was left on, so these 15 frames join the 3 queued above in one event.
    Record(3, 640, 480, false);
    ASSERT_TRUE(m_recorder->IsOpen());
    const std::string live = m_recorder->GetEventName() + ".webm";
    const std::vector<EventListEntry> entries = m_recorder->ListEvents();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, live);
    // While the event is open its size is that of the .raw block file, since the WebM does not
    // exist yet.
    EXPECT_EQ(entries[0].size, static_cast<int32_t>(fs::file_size(
                                   fs::path(Folder()) / (m_recorder->GetEventName() + ".raw"))));
    EXPECT_FALSE(fs::exists(fs::path(Folder()) / live));

    const EventIndex index = m_recorder->GetCurrentEventIndex();
    EXPECT_EQ(index.name, live);
    EXPECT_EQ(index.width, 640);
    // The request below reads blocks 10 to 14, so at least 15 must exist before the sizes are
    // indexed.
    ASSERT_GE(index.blockSizes.size(), 15u);

    const std::vector<PlayerEventBlock> blocks = m_recorder->GetPlayerEventBlockData(live, 10, 5);
    ASSERT_EQ(blocks.size(), 5u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].blockIndex, static_cast<int32_t>(10 + i));
        EXPECT_TRUE(blocks[i].video);
        EXPECT_EQ(static_cast<int32_t>(blocks[i].data.Length()), index.blockSizes[10 + i]);
    }
    const uint32_t total = static_cast<uint32_t>(index.blockSizes.size());
    // Starting two blocks before the end and asking for five gives the two that remain, not an
    // error or an empty answer.
    EXPECT_EQ(m_recorder->GetPlayerEventBlockData(live, total - 2, 5).size(), 2u);
    EXPECT_TRUE(m_recorder->GetPlayerEventBlockData(live, 0, 0).empty());
    // Added in 32 bits, these two would give 0xffffffef, an end that lies before the start.
    EXPECT_EQ(m_recorder->GetPlayerEventBlockData(live, 0xfffffff0u, 0xffffffffu).size(), 0u)
        << "start + count does not wrap";
}

TEST_F(EventServicesTest, PicturesHaveTheAskedSizeForLiveAndFinishedEvents) {
    Record(2, 640, 480, false);
    const std::string live = m_recorder->GetEventName() + ".webm";
    struct Case {
        const char* name;
        int size;
        bool square;
        // For a square picture both sides equal the asked size. Otherwise the size is the height
        // and the width follows the frame's shape: 55 * 640 / 480 = 73.3, cut to 73.
        int width;
        int height;
    } cases[] = {{"square-100", 100, true, 100, 100},
                 {"cloud-thumbnail", 55, false, 73, 55},
                 {"square-120", 120, true, 120, 120}};
    // The live round must come first, because the finished round ends the very event it reads. The
    // name stays the same, so a viewer can go on using it after the recording stops.
    for (const bool finished : {false, true}) {
        if (finished) {
            CameraStatusTable::ToggleRecording(kCamera);
            m_recorder->Tick();
            ASSERT_TRUE(fs::exists(fs::path(Folder()) / live));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (finished ? " finished" : " live"));
            const ByteBuffer jpeg = m_recorder->GetEventPicture(live, c.size, c.square);
            const auto size = ReadJpegSize(jpeg.Data(), jpeg.Length());
            ASSERT_TRUE(size.has_value());
            EXPECT_EQ(size->width, c.width);
            EXPECT_EQ(size->height, c.height);
        }
    }
    EXPECT_EQ(m_recorder->GetEventPicture("2019-01-01_00.00.00.000.webm", 55, true).Length(), 0u)
        << "no such event";
}

// No request means the default of 55, zero or less gives 0, and larger values stop at 1024. The
// last case does not fit a signed 32-bit integer, so the limit has to be applied before the value
// is narrowed; otherwise it could turn negative.
TEST_F(EventServicesTest, PictureSidesAreBounded) {
    const struct {
        std::optional<int64_t> requested;
        int side;
    } cases[] = {{std::nullopt, 55},
                 // A side that was sent but makes no picture: length 0.
                 {0, 0},
                 {-5, 0},
                 {1, 1},
                 {120, 120},
                 {1024, 1024},
                 {1025, 1024},
                 {int64_t{1} << 31, 1024}};
    for (const auto& c : cases) EXPECT_EQ(EventRecorder::PictureSizeFor(c.requested), c.side);
}

TEST_F(EventServicesTest, DeletingTheEventBeingRecordedEndsItAndRemovesItsFile) {
    // A finished event beside the live one shows that deleting by name leaves the others alone.
    Record(2);
    Record(3, 640, 480, false);
    ASSERT_TRUE(m_recorder->IsOpen());
    const std::string live = m_recorder->GetEventName() + ".webm";
    ASSERT_EQ(Names().size(), 2u);
    m_recorder->DeleteEvent(live);
    EXPECT_FALSE(m_recorder->IsOpen());
    EXPECT_FALSE(CameraStatusTable::IsRecording(kCamera));
    EXPECT_FALSE(fs::exists(fs::path(Folder()) / live)) << "built, then removed";
    EXPECT_EQ(Names().size(), 1u);
    m_recorder->DeleteAllEvents();
    EXPECT_TRUE(Names().empty());
    // is_empty throws when the path does not exist, so this also requires the folder itself to
    // outlive the deletion of its events.
    EXPECT_TRUE(fs::is_empty(Folder()));
}

TEST_F(EventServicesTest, NamesThatAreNotBareEventFilesReadAndDeleteNothing) {
    Record(2);
    const fs::path folder = Folder();
    const std::string event = ListEventFiles(Folder(), "webm").at(0);
    // Files a viewer must never reach: beside and above the folder.
    const fs::path above = folder.parent_path() / "2018-03-04_05.06.07.089.webm";
    // The file above the folder has a well-formed event name and real content, so "../" plus that
    // name would find something to read or delete if only the last part of the path were checked.
    fs::copy_file(folder / event, above);
    fs::copy_file(folder / event, folder / ".hidden.webm");
    const std::string aboveName = "../" + above.filename().string();
    const std::string names[] = {aboveName,
                                 above.string(),
                                 "/etc/passwd",
                                 "a/b.webm",
                                 ".hidden.webm",
                                 "../x.webm",
                                 "2018-03-04_05.06.07.089.raw",
                                 "",
                                 "2018-03-04_05.06.07.089.webm/.."};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsViewerEventName(name));
        EXPECT_EQ(m_recorder->GetEventPicture(name, 55, true).Length(), 0u);
        // Refusal is silent, so the proof that nothing was deleted is the three files still being
        // there after the loop.
        m_recorder->DeleteEvent(name);
    }
    EXPECT_TRUE(fs::exists(above));
    EXPECT_TRUE(fs::exists(folder / ".hidden.webm"));
    EXPECT_TRUE(fs::exists(folder / event));
    // The real event's name passes, which shows that the refusals above do not come from a check
    // that rejects everything.
    EXPECT_TRUE(IsViewerEventName(event));
}

// The pattern has to match the whole name and accepts extensions other than webm, while a viewer's
// name must have exactly webm: "webmx" parses as an event file but is refused to viewers. Missing
// milliseconds, an empty extension, a space in it, an overlong year or a leading letter each fail
// the pattern.
TEST(EventFileNamesTest, ThePatternAndItsExtension) {
    const struct {
        const char* name;
        bool event;
        const char* extension;
        bool viewer;
    } cases[] = {
        {"2018-03-04_05.06.07.089.webm", true, "webm", true},
        {"2018-03-04_05.06.07.089.webmx", true, "webmx", false},
        {"2018-03-04_05.06.07.089.nfo", true, "nfo", false},
        {"2018-03-04_05.06.07.webm", false, "", false},
        {"2018-03-04_05.06.07.089.", false, "", false},
        {"2018-03-04_05.06.07.089.we bm", false, "", false},
        {"12345678901-03-04_05.06.07.089.webm", false, "", false},
        {"x2018-03-04_05.06.07.089.webm", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string_view extension;
        EXPECT_EQ(ParseEventFileName(c.name, &extension), c.event);
        // The extension is compared only after a successful parse; for a refused name its content
        // is not part of what is tested.
        if (c.event) {
            EXPECT_EQ(extension, c.extension);
        }
        EXPECT_EQ(IsViewerEventName(c.name), c.viewer);
    }
    EXPECT_EQ(CloudEventName("2018-03-04_05.06.07.089"), "2018-03-04_05.06.07");
    // 1520139967 seconds after the epoch is 05:06:07 UTC on 4 March 2018, and the remaining 089 ms
    // become the last field of the name.
    ManualClock clock(ManualClock::WallTime{std::chrono::milliseconds{1520139967089}});
    test::ScopedEnvironment environment;
    environment.Set("TZ", "UTC");
    // Makes the C library take up the TZ just set; without it, local times could still follow the
    // zone read earlier and the expected hour would depend on the machine.
    tzset();
    EXPECT_EQ(MakeEventName(clock), "2018-03-04_05.06.07.089");
}

}  // namespace
}  // namespace vyra
