// Recorded events from outside: vyra-testnode records while a test viewer
// has recording on, and the viewer lists, pictures, plays back and deletes
// the events; ffprobe judges the WebM files and the blocks. A node killed
// in the middle of an event finishes it at its next start. In the clear and
// with a key exchange and login.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Md5.h"
#include "events/EventFiles.h"
#include "integration/NodeViewerTest.h"
#include "media/JpegCodec.h"
#include "peers/TestViewer.h"
#include "peers/ViewerEventMessages.h"
#include "support/FfmpegDecodeCheck.h"
#include "support/RunCommand.h"

namespace vyra {
namespace {

using namespace test;
namespace events = test::ViewerEventMessages;
namespace fs = std::filesystem;

// Drives a running node as a viewer would and holds its answers against the files on disk and what
// ffprobe and ffmpeg make of them. Events are recorded through the viewer; each question is then a
// request followed by a wait in Reply for the message whose first byte is the expected opcode. A
// delete is not answered here, so a list request follows it and its reply shows that the node has
// got past the delete. The kill test keeps the event folder and replaces the process, so the
// second node has just the files to work from.
constexpr auto kRecording = 3s;

// Single quotes keep a path with spaces as one argument of the command line.
std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// ffprobe's packets of a file in file order: size, pts in ms, key flag and
// the MD5 of the data.
struct Packet {
    uint32_t size = 0;
    int64_t pts = 0;
    bool key = false;
    std::string md5;
};
// One entry per output line. No output gives an empty vector, so a caller has to check for that
// before comparing; a line whose size or pts is not a number makes std::stoul or std::stoll throw.
std::vector<Packet> ProbePackets(const fs::path& file) {
    const CommandResult result = RunCommand(
        "ffprobe -v error -show_data_hash MD5 -show_entries packet=size,pts,flags,data_hash "
        "-of csv=p=0 " +
        Quoted(file));
    std::vector<Packet> packets;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        // pts,size,flags,MD5:hash
        std::istringstream fields(line);
        std::string pts, size, flags, hash;
        // ffprobe writes the fields in its own order, not in that of -show_entries, so pts is read
        // before size although size is named first above.
        std::getline(fields, pts, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        std::getline(fields, hash, ',');
        // "MD5:ab12" has its colon at 3, so the hash starts at 4. Without a colon, npos + 1 wraps
        // to 0 and the whole field is kept.
        packets.push_back({static_cast<uint32_t>(std::stoul(size)), std::stoll(pts),
                           flags.find('K') != std::string::npos, hash.substr(hash.find(':') + 1)});
    }
    return packets;
}

std::string Md5Of(const std::vector<uint8_t>& bytes) {
    return Md5Hex(std::string(bytes.begin(), bytes.end()));
}

class EventPlaybackTest : public NodeViewerTest {
protected:
    void ChangeCamera(CameraSettings& settings) override {
        // Every event is kept, so one cut off by a crash is rebuilt at the
        // next start whatever its trigger counts.
        settings.motionRecordingThreshold = 0;
    }

    // Directory iteration has no defined order, so this relies on the events root holding a single
    // folder. With none it returns an empty path.
    fs::path Folder() const {
        for (const auto& entry : fs::directory_iterator(EventsRoot()))
            if (entry.is_directory())
                return entry.path();
        return {};
    }

    // The viewer's next reply of the given opcode.
    std::optional<TestViewer::Bytes> Reply(TestViewer& viewer, uint8_t op) {
        std::optional<TestViewer::Bytes> found;
        Pump([&] {
            auto& messages = viewer.OtherMessages();
            const auto it = std::find_if(messages.begin(), messages.end(),
                                         [&](const auto& m) { return !m.empty() && m[0] == op; });
            if (it == messages.end())
                return false;
            found = *it;
            // Taking the message out keeps a later wait for the same opcode from being met by this
            // old reply. Messages with other opcodes stay queued, which lets a test check
            // afterwards that one of them never came.
            messages.erase(it);
            return true;
        });
        return found;
    }

    std::vector<events::ListEntry> List(TestViewer& viewer) {
        viewer.SendRequest(events::ListRequest());
        const auto reply = Reply(viewer, 81);
        if (!reply) {
            // An empty vector is also the right answer once everything is deleted, so a missing
            // reply has to fail here or it would pass for an empty list.
            ADD_FAILURE() << "no event list";
            return {};
        }
        const auto entries = events::ParseList(*reply);
        EXPECT_TRUE(entries.has_value()) << "the list does not decode";
        return entries.value_or(std::vector<events::ListEntry>{});
    }
};

TEST_P(EventPlaybackTest, ViewerListsPicturesPlaysAndDeletesEvents) {
    TestViewer* viewer = AddViewer();
    ASSERT_NE(viewer, nullptr);
    for (int event = 0; event < 2; ++event) {
        ASSERT_NO_FATAL_FAILURE(RecordEvent(*viewer, kRecording));
        PumpFor(1100ms);  // distinct names, to the second
    }

    // --- List: the newest first, the files that exist ---
    const std::vector<events::ListEntry> entries = List(*viewer);
    ASSERT_EQ(entries.size(), 2u);
    // Names sort as text in the order of their times, so newest first means the greater name comes
    // first.
    EXPECT_GT(entries[0].name, entries[1].name);
    const fs::path folder = Folder();
    for (const events::ListEntry& entry : entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(IsViewerEventName(entry.name));
        ASSERT_TRUE(fs::exists(folder / entry.name));
        EXPECT_EQ(entry.size, fs::file_size(folder / entry.name));
        // One less than the 3 s asked for, as slack for where the recording starts and stops.
        EXPECT_GE(entry.duration, 2u);
        const CommandResult check = DecodeWithFfmpeg(folder / entry.name);
        EXPECT_EQ(check.exitCode, 0);
        // ffmpeg can report damaged data and still exit with 0, so its output must be empty as
        // well.
        EXPECT_EQ(check.output, "");
    }
    const std::string name = entries[0].name;

    // --- Pictures: 55 x 55 without a size, 120 x 120 with one, none (length
    // 0) for a side of 0 or a negative one ---
    for (const auto& [side, expected] :
         {std::pair<std::optional<uint32_t>, int>{std::nullopt, 55},
          {120u, 120},
          {0u, 0},
          {0xffffffffu, 0}}) {
        // The side travels as an unsigned number: 0xffffffff has the bits of -1 and is the
        // negative case.
        viewer->SendRequest(events::ThumbnailRequest(name, side));
        const auto reply = Reply(*viewer, 83);
        ASSERT_TRUE(reply);
        const auto thumbnail = events::ParseThumbnail(*reply);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->name, name);
        if (expected == 0) {
            // Reading *side is valid here because the row without a size expects 55 and never
            // enters this branch.
            EXPECT_TRUE(thumbnail->jpeg.empty()) << "side " << *side;
            continue;
        }
        const ByteBuffer jpeg(thumbnail->jpeg.data(),
                              static_cast<unsigned>(thumbnail->jpeg.size()));
        const RgbaImage decoded = DecodeJpegToRgba(jpeg);
        EXPECT_EQ(decoded.Width(), expected);
        EXPECT_EQ(decoded.Height(), expected);
    }

    // --- Player info and blocks equal what ffprobe reads ---
    const std::vector<Packet> packets = ProbePackets(folder / name);
    ASSERT_FALSE(packets.empty());
    viewer->SendRequest(events::PlayerInfoRequest(name));
    const auto infoReply = Reply(*viewer, 85);
    ASSERT_TRUE(infoReply);
    const auto info = events::ParsePlayerInfo(*infoReply);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, name);
    EXPECT_EQ(info->width, 640u);
    EXPECT_EQ(info->height, 480u);
    EXPECT_FALSE(info->codecPrivate.empty()) << "the Vorbis headers of the audio track";
    // Fatal on a mismatch, since the loop below uses one index for both lists. Block i of the node
    // is packet i of ffprobe, audio and video counted together in file order.
    ASSERT_EQ(info->blockSizes.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(info->blockSizes[i], packets[i].size) << i;
    // Audio packets are key packets to ffprobe; the index names video ones.
    for (const auto& key : info->keyBlocks) {
        // Each entry pairs a block index with its time in ms. With at(), an index beyond the file
        // throws instead of reading past the vector.
        EXPECT_TRUE(packets.at(key.first).key);
        EXPECT_EQ(key.second, packets.at(key.first).pts);
    }
    ASSERT_FALSE(info->keyBlocks.empty());
    // The file opens with a video key frame, so a player can start decoding at block 0.
    EXPECT_EQ(info->keyBlocks[0].first, 0u);

    // Runs of 7 blocks, as a player asks, until the end.
    std::vector<events::Block> blocks;
    // The last run may ask for more than is left. With 100 packets it starts at 98 and asks for 7,
    // and the node must send just the 2 that exist, or the total below is wrong.
    for (uint32_t first = 0; first < packets.size(); first += 7) {
        viewer->SendRequest(events::BlockDataRequest(name, first, 7));
        const auto reply = Reply(*viewer, 87);
        ASSERT_TRUE(reply) << "blocks from " << first;
        const auto data = events::ParseBlockData(*reply);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->name, name);
        blocks.insert(blocks.end(), data->blocks.begin(), data->blocks.end());
    }
    ASSERT_EQ(blocks.size(), packets.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        // Indexes count from the start of the file, not of the run, so this also finds a gap, a
        // repeat or a swap between runs.
        EXPECT_EQ(blocks[i].index, i);
        EXPECT_EQ(blocks[i].timecode, static_cast<uint32_t>(packets[i].pts));
        EXPECT_EQ(Md5Of(blocks[i].data), packets[i].md5);
    }
    // Past the end: no reply at all.
    viewer->SendRequest(events::BlockDataRequest(name, static_cast<uint32_t>(packets.size()), 5));
    viewer->SendRequest(events::ListRequest());
    ASSERT_TRUE(Reply(*viewer, 81)) << "the list that follows";
    EXPECT_TRUE(std::none_of(viewer->OtherMessages().begin(), viewer->OtherMessages().end(),
                             [](const auto& m) { return m[0] == 87; }));

    // --- Names that are not bare event files reach nothing ---
    const fs::path above = folder.parent_path() / "x.webm";
    // Both copies are playable events, so an empty answer for them comes from the refused name and
    // not from a missing or broken file.
    fs::copy_file(folder / name, above);
    fs::copy_file(folder / name, folder / ".hidden.webm");
    for (const std::string bad : {"../x.webm", "/etc/passwd", "a/b.webm", ".hidden.webm"}) {
        SCOPED_TRACE(bad);
        viewer->SendRequest(events::ThumbnailRequest(bad));
        const auto reply = Reply(*viewer, 83);
        ASSERT_TRUE(reply);
        const auto thumbnail = events::ParseThumbnail(*reply);
        ASSERT_TRUE(thumbnail);
        EXPECT_TRUE(thumbnail->jpeg.empty());
        viewer->SendRequest(events::PlayerInfoRequest(bad));
        const auto infoBad = Reply(*viewer, 85);
        ASSERT_TRUE(infoBad);
        EXPECT_TRUE(events::ParsePlayerInfo(*infoBad)->blockSizes.empty());
        // Deletes go out for all the bad names before anything is checked; the list request after
        // the loop shows that they have been handled.
        viewer->SendRequest(events::DeleteRequest(bad));
    }
    // Still 2: the hidden copy is not listed, and no refused delete took a real event with it.
    ASSERT_EQ(List(*viewer).size(), 2u);
    EXPECT_TRUE(fs::exists(above));
    EXPECT_TRUE(fs::exists(folder / ".hidden.webm"));

    // --- Delete one, then all ---
    viewer->SendRequest(events::DeleteRequest(name));
    // The list is asked for before looking at the disk, so the delete has been carried out by the
    // time fs::exists runs.
    std::vector<events::ListEntry> left = List(*viewer);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, entries[1].name);
    EXPECT_FALSE(fs::exists(folder / name));
    viewer->SendRequest(events::DeleteAllRequest());
    EXPECT_TRUE(List(*viewer).empty());
    EXPECT_TRUE(fs::exists(above)) << "outside the folder";
}

TEST_P(EventPlaybackTest, AnEventCutOffByAKillIsFinishedAtTheNextStart) {
    TestViewer* viewer = AddViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_NO_FATAL_FAILURE(RecordFor(*viewer, kRecording));
    // SIGKILL cannot be caught, so the node gets no chance to close the event. The wait for its
    // exit comes before the folder is read, so nothing is still writing there.
    ASSERT_TRUE(m_node->Signal(SIGKILL));
    ASSERT_TRUE(m_node->WaitForExit(kExitWait).has_value());
    const fs::path folder = Folder();
    const std::vector<std::string> interrupted = ListEventFiles(folder.string(), "nfo");
    // An open event has its nfo file but no webm yet, which shows that the kill came in the middle
    // of it.
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_TRUE(ListEventFiles(folder.string(), "webm").empty());
    // Cuts the 4 characters of ".nfo"; the finished file must keep the same base name.
    const std::string base = interrupted[0].substr(0, interrupted[0].size() - 4);

    ASSERT_NO_FATAL_FAILURE(StartNode());
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    // The folder is read as soon as StartNode returns, so the rebuild has to be complete by then.
    // Comparing the whole listing also finds leftovers, and with one expected entry the iteration
    // order does not matter.
    EXPECT_EQ(files, std::vector<std::string>{base + ".webm"}) << "no block or temporary file";
    const CommandResult check = DecodeWithFfmpeg(folder / (base + ".webm"));
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.output, "");
    const CommandResult cues = RunCommand("mkvinfo " + Quoted(folder / (base + ".webm")));
    const size_t cuesAt = cues.output.find("|+ Cues");
    const size_t clusterAt = cues.output.find("|+ Cluster");
    // mkvinfo prints elements in file order and find gives the first match, so this compares the
    // cues with the first cluster. Cues at the front let a player seek without reading to the end.
    EXPECT_NE(cuesAt, std::string::npos);
    EXPECT_LT(cuesAt, clusterAt) << "the cues come before the clusters";

    // The first viewer's session ended with the killed process, so the new node needs a viewer of
    // its own.
    TestViewer* again = AddViewer();
    ASSERT_NE(again, nullptr);
    const std::vector<events::ListEntry> entries = List(*again);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, base + ".webm");
}

INSTANTIATE_TEST_SUITE_P(Sessions, EventPlaybackTest,
                         ::testing::Values(PlainMode(), Mode{"keyed", 1, true}), ModeName);

}  // namespace
}  // namespace vyra
