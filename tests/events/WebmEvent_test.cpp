// Event WebM files end to end: block files made with the system's own VP8 and
// Vorbis encoders, finalised, then checked by outside tools (ffmpeg decodes
// them, mkvinfo shows their layout, ffprobe lists their packets) and read
// back with the system's own WebM readers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "events/EventBlockRecord.h"
#include "events/EventIndex.h"
#include "events/EventTestFixture.h"
#include "events/PlayerEventBlock.h"
#include "events/WebmEventWriter.h"
#include "events/WebmFile.h"
#include "events/WebmFileReader.h"
#include "support/FfmpegDecodeCheck.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

namespace fs = std::filesystem;
using test::RecordedEvent;
using test::RunCommand;

constexpr int kWidth = 160, kHeight = 120, kRate = 16000;

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test::WriteBytesFile(path, bytes.data(), bytes.size()));
}

std::vector<ByteBuffer> TrackData(const std::vector<EventBlockRecord>& blocks, bool video) {
    std::vector<ByteBuffer> data;
    for (const EventBlockRecord& block : blocks)
        if ((block.track != 2) == video)
            data.push_back(block.data);
    return data;
}

// The event's files in a private folder.
class EventFolder {
public:
    EventFolder() : m_folder("vyra-webm") {}
    std::string Base() const { return (m_folder.Path() / "2018-03-04_05.06.07.089").string(); }
    std::string Webm() const { return Base() + ".webm"; }
    std::string Tmp() const { return Base() + ".tmp"; }
    const fs::path& Path() const { return m_folder.Path(); }

private:
    test::TempFolder m_folder;
};

class WebmEventTest : public testing::Test {
protected:
    // A 59.9 s event with audio and a 10 s one without, each encoded once
    // on first use.
    static const RecordedEvent& WithAudio() {
        static const RecordedEvent event = test::RecordEvent(kWidth, kHeight, 59900, kRate);
        return event;
    }
    static const RecordedEvent& VideoOnly() {
        static const RecordedEvent event = test::RecordEvent(kWidth, kHeight, 10000, 0);
        return event;
    }

    // Writes the event's block files and finalises them.
    bool Finalise(const RecordedEvent& event, int channels) {
        return test::WriteEventFiles(m_event.Base(), event) &&
               FinalizeWebmEvent(m_event.Base(), kWidth, kHeight, channels,
                                 channels > 0 ? kRate : 0);
    }

    EventFolder m_event;
};

TEST_F(WebmEventTest, FinishedEventDecodesAndHasItsLayout) {
    ASSERT_TRUE(Finalise(WithAudio(), 1));
    EXPECT_FALSE(fs::exists(m_event.Tmp()));

    const auto decoded = test::DecodeWithFfmpeg(m_event.Webm());
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.output, "");

    const std::string info = RunCommand("mkvinfo -v " + Quoted(m_event.Webm())).output;
    const size_t cues = info.find("|+ Cues"), cluster = info.find("|+ Cluster");
    ASSERT_NE(cues, std::string::npos) << info;
    ASSERT_NE(cluster, std::string::npos);
    EXPECT_LT(cues, cluster);
    EXPECT_NE(info.find("Writing application: VyraSource Pro"), std::string::npos);
    EXPECT_NE(info.find("Timestamp scale: 1000000"), std::string::npos);
    const size_t track1 = info.find("Track number: 1"), track2 = info.find("Track number: 2");
    ASSERT_NE(track1, std::string::npos);
    ASSERT_NE(track2, std::string::npos);
    const std::string video = info.substr(track1, track2 - track1), audio = info.substr(track2);
    EXPECT_NE(video.find("Codec ID: V_VP8"), std::string::npos);
    EXPECT_NE(video.find("Pixel width: 160"), std::string::npos);
    EXPECT_NE(video.find("Pixel height: 120"), std::string::npos);
    EXPECT_NE(audio.find("Codec ID: A_VORBIS"), std::string::npos);
    EXPECT_NE(audio.find("Sampling frequency: 16000"), std::string::npos);
    EXPECT_NE(audio.find("Channels: 1"), std::string::npos);

    EXPECT_EQ(GetWebmDuration(m_event.Webm()), 59);
    int width = 0, height = 0;
    ASSERT_TRUE(GetWebmVideoSize(m_event.Webm(), width, height));
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(GetWebmFileLength(m_event.Webm()), static_cast<int>(fs::file_size(m_event.Webm())));
    EXPECT_EQ(GetWebmAudioCodecPrivate(m_event.Webm()), WithAudio().vorbisHeaders);
    EXPECT_EQ(GetWebmFirstKeyFrame(m_event.Webm()), WithAudio().blocks.front().data);
}

TEST_F(WebmEventTest, AnEventWithoutAudioHasOneTrackAndNeedsNoHeaderFile) {
    ASSERT_TRUE(Finalise(VideoOnly(), 0));
    ASSERT_FALSE(fs::exists(m_event.Base() + ".hdr"));
    EXPECT_FALSE(fs::exists(m_event.Tmp()));
    const std::string info = RunCommand("mkvinfo " + Quoted(m_event.Webm())).output;
    EXPECT_NE(info.find("Track type: video"), std::string::npos);
    EXPECT_EQ(info.find("Track number: 2"), std::string::npos);
    EXPECT_EQ(info.find("Track type: audio"), std::string::npos);
    EXPECT_EQ(GetWebmAudioCodecPrivate(m_event.Webm()).Length(), 0u);
    EXPECT_EQ(GetWebmDuration(m_event.Webm()), 10);
    EXPECT_EQ(test::DecodeWithFfmpeg(m_event.Webm()).exitCode, 0);
}

// The index lists exactly the packets ffprobe finds, in file order, and the
// blocks read back are the frames of the block file, track by track.
TEST_F(WebmEventTest, IndexMatchesFfprobeAndBlocksAreTheRecordedFrames) {
    ASSERT_TRUE(Finalise(WithAudio(), 1));
    WebmFileReader reader;
    EventIndex index;
    BuildEventIndex(index, reader, "2018-03-04_05.06.07.089.webm", m_event.Webm());
    EXPECT_EQ(index.name, "2018-03-04_05.06.07.089.webm");
    EXPECT_EQ(index.width, kWidth);
    EXPECT_EQ(index.height, kHeight);
    EXPECT_EQ(index.duration, 59);
    EXPECT_EQ(index.codecPrivate, WithAudio().vorbisHeaders);
    ASSERT_EQ(index.blockSizes.size(), WithAudio().blocks.size());
    ASSERT_EQ(index.blockPositions.size(), index.blockSizes.size());
    ASSERT_EQ(index.blockTimecodes.size(), index.blockSizes.size());
    ASSERT_EQ(index.videoFlags.size(), index.blockSizes.size());
    ASSERT_TRUE(reader.HasTable());

    const auto probe =
        RunCommand("ffprobe -v error -show_packets -of json " + Quoted(m_event.Webm()));
    ASSERT_EQ(probe.exitCode, 0);
    const nlohmann::json packets = nlohmann::json::parse(probe.output)["packets"];
    ASSERT_EQ(packets.size(), index.blockSizes.size());
    std::vector<int32_t> keys, keyTimecodes;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json& packet = packets[i];
        EXPECT_EQ(index.blockSizes[i], std::stoi(packet["size"].get<std::string>()));
        EXPECT_EQ(index.blockTimecodes[i], packet["pts"].get<int>());
        EXPECT_EQ(index.videoFlags[i], packet["codec_type"] == "video");
        // Audio packets are all key (an intra-only codec); only video key
        // frames are places to start playing.
        if (packet["codec_type"] == "video" && packet["flags"].get<std::string>()[0] == 'K') {
            keys.push_back(static_cast<int32_t>(i));
            keyTimecodes.push_back(packet["pts"].get<int>());
        }
    }
    EXPECT_EQ(index.keyBlockIndices, keys);
    EXPECT_EQ(index.keyTimecodes, keyTimecodes);
    EXPECT_GE(keys.size(), 3u);  // 0 s, 25 s, 50 s at least

    const std::vector<PlayerEventBlock> blocks =
        ReadEventBlocks(reader, m_event.Webm(), 0, static_cast<uint32_t>(index.blockSizes.size()));
    ASSERT_EQ(blocks.size(), index.blockSizes.size());
    std::vector<ByteBuffer> video, audio;
    const std::vector<uint8_t> file = ReadFile(m_event.Webm());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].blockIndex, static_cast<int32_t>(i));
        EXPECT_EQ(blocks[i].video, index.videoFlags[i]);
        EXPECT_EQ(blocks[i].timecode, index.blockTimecodes[i]);
        EXPECT_EQ(blocks[i].data, ByteBuffer(file.data() + index.blockPositions[i],
                                             static_cast<unsigned>(index.blockSizes[i])));
        (blocks[i].video ? video : audio).push_back(blocks[i].data);
    }
    EXPECT_EQ(video, TrackData(WithAudio().blocks, true));
    EXPECT_EQ(audio, TrackData(WithAudio().blocks, false));

    // The serialised index is the cloud's copy of the same table.
    EventIndex copy;
    ASSERT_TRUE(copy.Deserialize(index.Serialize()));
    EXPECT_EQ(copy, index);
}

TEST_F(WebmEventTest, ReadsAnyRangeFromTheTable) {
    ASSERT_TRUE(Finalise(VideoOnly(), 0));
    WebmFileReader reader;
    EventIndex index;
    BuildEventIndex(index, reader, "e.webm", m_event.Webm());
    const auto total = static_cast<uint32_t>(index.blockSizes.size());
    ASSERT_EQ(total, VideoOnly().blocks.size());
    const auto indices = [](const std::vector<PlayerEventBlock>& blocks) {
        std::vector<int32_t> out;
        for (const PlayerEventBlock& block : blocks) out.push_back(block.blockIndex);
        return out;
    };
    const std::vector<PlayerEventBlock> first = ReadEventBlocks(reader, m_event.Webm(), 0, 3);
    EXPECT_EQ(indices(first), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(indices(ReadEventBlocks(reader, m_event.Webm(), 3, 3)),
              (std::vector<int32_t>{3, 4, 5}));
    const std::vector<PlayerEventBlock> again = ReadEventBlocks(reader, m_event.Webm(), 2, 1);
    ASSERT_EQ(indices(again), std::vector<int32_t>{2});
    EXPECT_EQ(again[0].data, first[2].data);
    EXPECT_EQ(again[0].data, VideoOnly().blocks[2].data);
    EXPECT_EQ(again[0].timecode, 400);

    EXPECT_TRUE(ReadEventBlocks(reader, m_event.Webm(), 0, 0).empty());
    EXPECT_TRUE(ReadEventBlocks(reader, m_event.Webm(), total, 5).empty());
    EXPECT_EQ(
        indices(ReadEventBlocks(reader, m_event.Webm(), total - 2, UINT32_MAX)),
        (std::vector<int32_t>{static_cast<int32_t>(total - 2), static_cast<int32_t>(total - 1)}));
    EXPECT_TRUE(ReadEventBlocks(reader, m_event.Webm(), UINT32_MAX, UINT32_MAX).empty());
    EXPECT_TRUE(ReadEventBlocks(reader, m_event.Base() + ".other.webm", 0, 3).empty());

    // The table outlives the file's name (a viewer keeps playing a deleted
    // event); CloseFile forgets it.
    ASSERT_EQ(::unlink(m_event.Webm().c_str()), 0);
    EXPECT_EQ(ReadEventBlocks(reader, m_event.Webm(), 1, 1).size(), 1u);
    reader.CloseFile();
    EXPECT_FALSE(reader.HasTable());
    EXPECT_TRUE(ReadEventBlocks(reader, m_event.Webm(), 0, 3).empty());
}

// A hand-made block file: the 32767 ms rule, track 3 on the video track, an
// empty block left out, a timecode that goes back raised past the last one.
TEST_F(WebmEventTest, BlockRulesWhileCopying) {
    const std::vector<ByteBuffer> frames = TrackData(WithAudio().blocks, true);
    const std::vector<ByteBuffer> packets = TrackData(WithAudio().blocks, false);
    // clang-format off
    const std::vector<EventBlockRecord> blocks = {
        {1, 0, true, frames[0]},
        {2, 100, false, packets[0]},
        {1, 32767, false, frames[1]},
        {1, 32768, false, frames[2]},       // left out
        {2, 32800, false, packets[1]},      // left out: the rule holds for audio too
        {3, 40000, true, frames[3]},        // a key block is never left out
        {1, 40100, false, ByteBuffer(0u)},  // left out
        {1, 39000, false, frames[4]},       // raised to just after 40000
        {2, 40200, false, packets[2]},
    };
    // clang-format on
    ASSERT_TRUE(test::WriteBlockFile(m_event.Base() + ".raw", blocks));
    ASSERT_TRUE(test::WriteBytesFile(m_event.Base() + ".hdr", WithAudio().vorbisHeaders));
    ASSERT_TRUE(FinalizeWebmEvent(m_event.Base(), kWidth, kHeight, 1, kRate));
    WebmFileReader reader;
    EventIndex index;
    BuildEventIndex(index, reader, "e.webm", m_event.Webm());
    std::vector<ByteBuffer> data;
    for (const PlayerEventBlock& block : ReadEventBlocks(reader, m_event.Webm(), 0, 100))
        data.push_back(block.data);
    EXPECT_EQ(index.blockTimecodes, (std::vector<int32_t>{0, 100, 32767, 40000, 40001, 40200}));
    EXPECT_EQ(index.videoFlags, (std::vector<bool>{true, false, true, true, true, false}));
    EXPECT_EQ(index.keyBlockIndices, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(index.keyTimecodes, (std::vector<int32_t>{0, 40000}));
    EXPECT_EQ(data, (std::vector<ByteBuffer>{frames[0], packets[0], frames[1], frames[3], frames[4],
                                             packets[2]}));

    // Without an audio track the audio blocks are left out.
    EventFolder videoOnly;
    ASSERT_TRUE(test::WriteBlockFile(videoOnly.Base() + ".raw", blocks));
    ASSERT_TRUE(FinalizeWebmEvent(videoOnly.Base(), kWidth, kHeight, 0, 0));
    BuildEventIndex(index, reader, "e.webm", videoOnly.Webm());
    EXPECT_EQ(index.blockTimecodes, (std::vector<int32_t>{0, 32767, 40000, 40001}));
}

TEST_F(WebmEventTest, FailuresLeaveNoTemporaryFileAndNoWebm) {
    const std::string oversized(kMaxVorbisHeaderLength + 1, '\x02');
    const struct Case {
        const char* what;
        bool raw;
        const char* header;  // null: no ".hdr"
        int width, channels, rate;
    } cases[] = {
        {"missing .raw", false, nullptr, kWidth, 0, 0},
        {"missing .hdr with audio", true, nullptr, kWidth, 1, kRate},
        {"a .hdr that is not Vorbis headers", true, "0201017672626973", kWidth, 1, kRate},
        {"an oversized .hdr", true, "", kWidth, 1, kRate},
        {"a side beyond VP8", true, nullptr, 16384, 0, 0},
        {"no width", true, nullptr, 0, 0, 0},
        {"nine channels", true, "good", kWidth, 9, kRate},
        {"a rate of 0", true, "good", kWidth, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventFolder event;
        if (c.raw) {
            ASSERT_TRUE(test::WriteBlockFile(event.Base() + ".raw", VideoOnly().blocks));
        }
        if (c.header != nullptr) {
            const std::string hex = c.header;
            const ByteBuffer header =
                hex == "good" ? WithAudio().vorbisHeaders
                : hex.empty()
                    ? ByteBuffer(oversized.data(), static_cast<unsigned>(oversized.size()))
                    : ByteBuffer(c.header);
            ASSERT_TRUE(test::WriteBytesFile(event.Base() + ".hdr", header));
        }
        EXPECT_FALSE(FinalizeWebmEvent(event.Base(), c.width, kHeight, c.channels, c.rate));
        EXPECT_FALSE(fs::exists(event.Tmp()));
        EXPECT_FALSE(fs::exists(event.Webm()));
    }
}

// Failures of the output: the ".webm" cannot be put in place (a folder holds
// its name) after the whole file was written, the ".tmp" cannot be made.
// Neither leaves a ".tmp" file or a partial ".webm".
TEST_F(WebmEventTest, OutputFailuresLeaveNoTemporaryFile) {
    ASSERT_TRUE(test::WriteEventFiles(m_event.Base(), WithAudio()));
    fs::create_directories(fs::path(m_event.Webm()) / "inside");
    EXPECT_FALSE(FinalizeWebmEvent(m_event.Base(), kWidth, kHeight, 1, kRate));
    EXPECT_FALSE(fs::exists(m_event.Tmp()));
    EXPECT_TRUE(fs::is_directory(m_event.Webm()));

    EventFolder blocked;
    ASSERT_TRUE(test::WriteEventFiles(blocked.Base(), VideoOnly()));
    fs::create_directory(blocked.Tmp());
    EXPECT_FALSE(FinalizeWebmEvent(blocked.Base(), kWidth, kHeight, 0, 0));
    EXPECT_FALSE(fs::exists(blocked.Webm()));
    fs::remove(blocked.Tmp());
}

TEST_F(WebmEventTest, AReadOnlyFolderLeavesNothing) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop root";
    EventFolder readOnly;
    ASSERT_TRUE(test::WriteEventFiles(readOnly.Base(), VideoOnly()));
    fs::permissions(readOnly.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(FinalizeWebmEvent(readOnly.Base(), kWidth, kHeight, 0, 0));
    EXPECT_FALSE(fs::exists(readOnly.Tmp()));
    EXPECT_FALSE(fs::exists(readOnly.Webm()));
    fs::permissions(readOnly.Path(), fs::perms::owner_all);
}

// Finding the start of the first cluster in a finished file.
size_t FirstClusterOffset(const std::vector<uint8_t>& file) {
    const uint8_t id[] = {0x1F, 0x43, 0xB6, 0x75};
    const auto at = std::search(file.begin(), file.end(), std::begin(id), std::end(id));
    return static_cast<size_t>(at - file.begin());
}

// A cut file: the answers that need only the header still come, the index
// holds the blocks before the cut and the reader keeps no table.
TEST_F(WebmEventTest, ACutFileGivesTheIndexSoFarAndNoTable) {
    ASSERT_TRUE(Finalise(WithAudio(), 1));
    WebmFileReader reader;
    EventIndex whole;
    BuildEventIndex(whole, reader, "e.webm", m_event.Webm());
    const std::vector<uint8_t> file = ReadFile(m_event.Webm());

    EventFolder cut;
    WriteFile(cut.Webm(), std::vector<uint8_t>(file.begin(), file.begin() + file.size() / 2));
    EventIndex index;
    BuildEventIndex(index, reader, "e.webm", cut.Webm());
    EXPECT_FALSE(reader.HasTable());
    EXPECT_TRUE(ReadEventBlocks(reader, cut.Webm(), 0, 3).empty());
    ASSERT_GT(index.blockSizes.size(), 10u);
    ASSERT_LT(index.blockSizes.size(), whole.blockSizes.size());
    EXPECT_TRUE(
        std::equal(index.blockSizes.begin(), index.blockSizes.end(), whole.blockSizes.begin()));
    EXPECT_EQ(index.width, kWidth);
    EXPECT_EQ(index.duration, 59);

    // Cut right before the clusters: duration, size and codec private need
    // nothing after the tracks; the first key frame needs the first cluster.
    EventFolder header;
    WriteFile(header.Webm(),
              std::vector<uint8_t>(file.begin(), file.begin() + FirstClusterOffset(file)));
    EXPECT_EQ(GetWebmDuration(header.Webm()), 59);
    int width = 0, height = 0;
    EXPECT_TRUE(GetWebmVideoSize(header.Webm(), width, height));
    EXPECT_EQ(GetWebmAudioCodecPrivate(header.Webm()), WithAudio().vorbisHeaders);
    EXPECT_EQ(GetWebmFirstKeyFrame(header.Webm()).Length(), 0u);
}

// Whether mkvinfo -v lists an audio block of more than one frame.
bool HasLacedAudioBlock(const std::string& info) {
    const std::string mark = "track number 2, ";
    for (size_t at = info.find(mark); at != std::string::npos; at = info.find(mark, at + 1))
        if (std::atoi(info.c_str() + at + mark.size()) > 1)
            return true;
    return false;
}

// mkvmerge laces audio frames: a block of more than one frame stops the walk.
TEST_F(WebmEventTest, ALacedBlockStopsTheWalk) {
    ASSERT_TRUE(Finalise(WithAudio(), 1));
    EventFolder laced;
    const auto merged = RunCommand("mkvmerge -q --webm -o " + Quoted(laced.Webm()) + " " +
                                   Quoted(m_event.Webm()) + " 2>&1");
    ASSERT_EQ(merged.exitCode, 0) << merged.output;
    const std::string info = RunCommand("mkvinfo -v " + Quoted(laced.Webm())).output;
    ASSERT_TRUE(HasLacedAudioBlock(info)) << info.substr(0, 4000);
    WebmFileReader reader;
    EventIndex index;
    BuildEventIndex(index, reader, "e.webm", laced.Webm());
    EXPECT_FALSE(reader.HasTable());
    EXPECT_TRUE(ReadEventBlocks(reader, laced.Webm(), 0, 1).empty());
    EXPECT_LT(index.blockSizes.size(), WithAudio().blocks.size());
    EXPECT_EQ(index.width, kWidth);
}

// A hand-made WebM whose segment, tracks and track entry have unknown sizes,
// so nothing bounds the audio track's codec private but the file itself: it
// claims 2^40 bytes and holds 3. It must be refused before anything of that
// size is allocated.
const char kClaimingWebm[] =
    "1a45dfa3"
    "87"
    "4282"
    "84"
    "7765626d"
    "18538067"
    "01ffffffffffffff"
    "1549a966"
    "8e"
    "2ad7b1"
    "83"
    "0f4240"
    "4489"
    "84"
    "447a0000"
    "1654ae6b"
    "01ffffffffffffff"
    "ae"
    "01ffffffffffffff"
    "d7"
    "81"
    "02"
    "83"
    "81"
    "02"
    "63a2"
    "0100010000000000"
    "616263";

// Files that are not event WebM files, or claim more than they hold.
TEST_F(WebmEventTest, ForeignAndOverclaimingFilesGiveEmptyAnswers) {
    const std::string missing = m_event.Base() + ".missing.webm", text = m_event.Base() + ".txt",
                      empty = m_event.Base() + ".empty.webm",
                      claiming = m_event.Base() + ".claims.webm";
    WriteFile(text, std::vector<uint8_t>{'n', 'o', 't', ' ', 'w', 'e', 'b', 'm', '\n'});
    WriteFile(empty, {});
    ASSERT_TRUE(test::WriteBytesFile(claiming, ByteBuffer(kClaimingWebm)));

    for (const std::string& path : {missing, text, empty, claiming}) {
        SCOPED_TRACE(path);
        int width = 0, height = 0;
        EXPECT_FALSE(GetWebmVideoSize(path, width, height));
        EXPECT_EQ(GetWebmAudioCodecPrivate(path).Length(), 0u);
        EXPECT_EQ(GetWebmFirstKeyFrame(path).Length(), 0u);
        WebmFileReader reader;
        EventIndex index;
        BuildEventIndex(index, reader, "x.webm", path);
        EXPECT_EQ(index.name, "x.webm");
        EXPECT_TRUE(index.blockSizes.empty());
        EXPECT_EQ(index.codecPrivate.Length(), 0u);
        EXPECT_FALSE(reader.HasTable());
    }
    EXPECT_EQ(GetWebmDuration(missing), 0);
    EXPECT_EQ(GetWebmDuration(text), 0);
    EXPECT_EQ(GetWebmDuration(claiming), 1);  // the segment information comes first
    EXPECT_EQ(GetWebmFileLength(missing), 0);
    EXPECT_EQ(GetWebmFileLength(text), 9);
}

// A frame above the 4 MiB cap is refused by the readers.
TEST_F(WebmEventTest, OversizedFramesAreRefused) {
    const std::vector<EventBlockRecord> blocks = {
        {1, 0, true, ByteBuffer(kMaxWebmFrameLength + 1)}};
    ASSERT_TRUE(test::WriteBlockFile(m_event.Base() + ".raw", blocks));
    ASSERT_TRUE(FinalizeWebmEvent(m_event.Base(), kWidth, kHeight, 0, 0));
    EXPECT_EQ(GetWebmFirstKeyFrame(m_event.Webm()).Length(), 0u);
    WebmFileReader reader;
    EventIndex index;
    BuildEventIndex(index, reader, "e.webm", m_event.Webm());
    EXPECT_TRUE(index.blockSizes.empty());
    EXPECT_FALSE(reader.HasTable());
}

}  // namespace
}  // namespace vyra

namespace vyra {
namespace {

// The packets of a WebM built from a fixed set of block files, as ffprobe
// lists them with each packet's MD5, against the list the first builder
// made (tests/events/data/finalised_packets.txt): how the ".raw" file is
// read may change, the packets may not. The blocks: 10 s of recorded video
// and audio, the copying rules' edge cases, a block larger than any read
// buffer and a cut last block.
TEST_F(WebmEventTest, PacketsMatchTheGoldenList) {
    const char* source = std::getenv("VYRA_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path golden = fs::path(source) / "tests/events/data/finalised_packets.txt";
    // The encoder's speed when the list was made, so the blocks stay the same.
    constexpr int kListCpuUsed = -8;
    const RecordedEvent recorded = test::RecordEvent(kWidth, kHeight, 10000, kRate, kListCpuUsed);
    const std::vector<ByteBuffer> frames = TrackData(recorded.blocks, true);
    const std::vector<ByteBuffer> packets = TrackData(recorded.blocks, false);
    std::vector<EventBlockRecord> blocks = recorded.blocks;
    // An inter frame's bytes, then filler: larger than any read buffer.
    ByteBuffer large = frames[1];
    for (uint32_t i = 0; large.Length() < (3u << 20); ++i) {
        const uint8_t filler = static_cast<uint8_t>(i * 131 >> 7);
        large.Append(&filler, 1);
    }
    // clang-format off
    const std::vector<EventBlockRecord> extra = {
        {1, 10100, true, frames[0]},
        {2, 10100, false, packets[0]},
        {2, 10100, false, packets[1]},        // the same timecode: 1 ms later
        {1, 10150, false, large},
        {1, 10200, false, ByteBuffer(0u)},    // left out
        {3, 10300, false, frames[1]},         // another track: video
        {1, 43000, false, frames[2]},         // too far after the key block: left out
        {1, 43100, true, frames[3]},
    };
    // clang-format on
    blocks.insert(blocks.end(), extra.begin(), extra.end());
    const std::string raw = m_event.Base() + ".raw";
    ASSERT_TRUE(test::WriteBlockFile(raw, blocks));
    {
        // A block cut short at the end: the copy stops before it.
        const EventBlockRecord cut(1, 43200, false, frames[4]);
        FILE* file = std::fopen(raw.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(cut.Write(file));
        std::fclose(file);
        fs::resize_file(raw, fs::file_size(raw) - 10);
    }
    ASSERT_TRUE(test::WriteBytesFile(m_event.Base() + ".hdr", recorded.vorbisHeaders));
    ASSERT_TRUE(FinalizeWebmEvent(m_event.Base(), kWidth, kHeight, 1, kRate));

    const test::CommandResult listed = RunCommand(
        "ffprobe -v error -show_packets -show_data_hash MD5 " + test::ShellQuote(m_event.Webm()));
    ASSERT_EQ(listed.exitCode, 0);
    if (std::getenv("VYRA_WRITE_GOLDEN") != nullptr) {
        std::ofstream(golden) << listed.output;
        GTEST_SKIP() << "wrote " << golden;
    }
    std::ifstream in(golden);
    const std::string expected((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty()) << golden;
    EXPECT_EQ(listed.output, expected);
}

}  // namespace
}  // namespace vyra
