#include "capture/AsfAudioParser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "media/CameraStatusTable.h"
#include "peers/CameraWebServers.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"
#include "support/RunCommand.h"

namespace vyra {
namespace {

using testing::AsfCameraStream;

constexpr int kCamera = 2;

class AsfAudioParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        ASSERT_TRUE(m_environment.SaveCameras(kCamera));
    }

    // Feeds bytes in chunks of chunk bytes (0: all at once) through one
    // receive buffer, as the reader does, collecting what reaches the table.
    void Feed(const std::string& bytes, size_t chunk = 0) {
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = chunk == 0 ? bytes.size() - at : std::min(chunk, bytes.size() - at);
            m_buffer.Append(bytes.data() + at, static_cast<unsigned>(n));
            at += n;
            m_parser.Feed(kCamera, m_buffer);
            Collect();
        }
    }
    void Collect() {
        for (const AudioSample& sample : CameraStatusTable::TakeLiveAudio(kCamera)) {
            EXPECT_EQ(8000, sample.SampleRate());
            EXPECT_EQ(1, sample.Channels());
            m_blockLengths.push_back(sample.Data().Length() / 4);
            const auto* values = reinterpret_cast<const float*>(sample.Data().Data());
            for (uint32_t i = 0; i < sample.Data().Length() / 4; ++i)
                m_pcm.push_back(static_cast<int16_t>(std::lround(values[i] * 32768.0f)));
        }
    }

    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock, "asf-test"};
    AsfAudioParser m_parser;
    ByteBuffer m_buffer;
    std::vector<int16_t> m_pcm;
    std::vector<uint32_t> m_blockLengths;
};

// sox's reading of the same blocks in a WAV file.
std::vector<int16_t> SoxDecode(const std::filesystem::path& folder,
                               const std::vector<std::string>& blocks, uint16_t alignment) {
    const std::filesystem::path wav = folder / "blocks.wav";
    const std::filesystem::path raw = folder / "blocks.raw";
    std::ofstream(wav, std::ios::binary) << AsfCameraStream::Wav(blocks, alignment);
    const test::CommandResult result =
        test::RunCommand("sox " + wav.string() + " -t s16 -e signed " + raw.string() + " 2>&1");
    EXPECT_EQ(0, result.exitCode) << result.output;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

TEST_F(AsfAudioParserTest, DecodesLikeSoxHoweverTheStreamIsCut) {
    if (::access("/usr/bin/sox", X_OK) != 0)
        GTEST_SKIP() << "sox is missing (scripts/setup installs it)";
    std::mt19937 random(7);
    // sox wants whole 8-sample groups per block: alignments of 4n bytes.
    for (const uint16_t alignment : {uint16_t{256}, uint16_t{36}}) {
        SCOPED_TRACE(alignment);
        const AsfCameraStream stream(alignment);
        std::vector<std::string> blocks;
        std::string bytes = stream.Header();
        for (int packet = 0; packet < 12; ++packet) {
            std::string payload;
            for (int b = 0; b < 4; ++b) {
                blocks.push_back(AsfCameraStream::RandomBlock(random, alignment));
                payload += blocks.back();
            }
            // Video packets in between are skipped; the key-frame bit does
            // not hide the audio stream.
            bytes += stream.Packet(2, std::string(alignment, '\x7f'), true);
            bytes += stream.Packet(1, payload, packet % 3 == 0);
        }
        const std::vector<int16_t> expected = SoxDecode(m_environment.Folder(), blocks, alignment);
        ASSERT_EQ(blocks.size() * AsfAudioParser::SamplesPerBlock(alignment), expected.size());

        for (const size_t chunk : {size_t{0}, size_t{1}, size_t{333}}) {
            SCOPED_TRACE(chunk);
            m_parser.Reset();
            m_buffer.Free();
            m_pcm.clear();
            m_blockLengths.clear();
            Feed(bytes, chunk);
            EXPECT_EQ(expected, m_pcm);
            EXPECT_EQ(std::vector<uint32_t>(blocks.size(), 2u * alignment - 7), m_blockLengths);
            EXPECT_EQ(0u, m_buffer.Length());
            EXPECT_EQ(stream.PacketSize(), m_parser.GetPacketSize());
            EXPECT_EQ(alignment, m_parser.GetBlockAlignment());
            EXPECT_EQ(1, m_parser.GetStreamNumber());
        }
    }
}

TEST_F(AsfAudioParserTest, HeaderIsReadOnlyOnceComplete) {
    const AsfCameraStream stream(256);
    const std::string header = stream.Header();
    // The parser waits for the header object and the 24 bytes after it.
    const size_t headerObject = header.size() - AsfAudioParser::kDataObjectHeaderSize;
    Feed(header.substr(0, headerObject + 23));
    EXPECT_EQ(headerObject + 23, m_buffer.Length());
    EXPECT_EQ(0u, m_parser.GetPacketSize());
    Feed(header.substr(headerObject + 23));
    EXPECT_TRUE(m_parser.IsInData());
    EXPECT_EQ(0u, m_buffer.Length());
    EXPECT_EQ(256, m_parser.GetBlockAlignment());
}

TEST_F(AsfAudioParserTest, DataObjectSizeDoesNotMatter) {
    // Live cameras put 0 or the size of a whole file there.
    for (const uint64_t size : {uint64_t{1}, uint64_t{50}, uint64_t{1} << 40}) {
        SCOPED_TRACE(size);
        m_parser.Reset();
        m_buffer.Free();
        m_pcm.clear();
        const AsfCameraStream stream(36);
        std::mt19937 random(1);
        std::string payload;
        for (int b = 0; b < 4; ++b) payload += AsfCameraStream::RandomBlock(random, 36);
        Feed(stream.Header(size) + stream.Packet(1, payload));
        EXPECT_EQ(4 * AsfAudioParser::SamplesPerBlock(36), m_pcm.size());
    }
}

TEST_F(AsfAudioParserTest, StepIndexAndFirstCode) {
    // First sample 100, step index 40 (step 337), first code 7: 337/8 + 337
    // + 337/2 + 337/4 = 631 up; code 15 the same down from there.
    std::vector<uint8_t> block = {100, 0, 40, 0, 0xF7, 0x00};
    std::vector<int16_t> out(AsfAudioParser::SamplesPerBlock(6));
    AsfAudioParser::DecodeBlock(block.data(), 6, out.data());
    EXPECT_EQ(100, out[0]);
    EXPECT_EQ(100 + 631, out[1]);
    // Code 7 moved the index to 48 (step 724).
    EXPECT_EQ(731 - (724 / 8 + 724 + 724 / 2 + 724 / 4), out[2]);

    // A step index above 88 counts as 88; the predictor stays in 16 bits.
    std::vector<uint8_t> high = {0xFF, 0x7F, 200, 0, 0x77, 0x77, 0x77};
    std::vector<uint8_t> capped = high;
    capped[2] = 88;
    std::vector<int16_t> a(AsfAudioParser::SamplesPerBlock(7));
    std::vector<int16_t> b(a.size());
    AsfAudioParser::DecodeBlock(high.data(), 7, a.data());
    AsfAudioParser::DecodeBlock(capped.data(), 7, b.data());
    EXPECT_EQ(b, a);
    EXPECT_EQ(32767, a.back());
}

TEST_F(AsfAudioParserTest, BadPacketsAreSkippedAndTheRestDecoded) {
    const AsfCameraStream stream(36);
    std::mt19937 random(3);
    std::string payload;
    for (int b = 0; b < 4; ++b) payload += AsfCameraStream::RandomBlock(random, 36);
    std::string bytes = stream.Header();
    bytes += stream.Packet(1, payload, false, 0x11, 0x7D);
    bytes += stream.Packet(1, payload, false, 0x10, 0x5D);
    bytes += stream.Packet(1, payload);
    Feed(bytes);
    EXPECT_EQ(4 * AsfAudioParser::SamplesPerBlock(36), m_pcm.size());
    EXPECT_EQ(0u, m_buffer.Length());
}

TEST_F(AsfAudioParserTest, UnknownTopLevelBytesAreDropped) {
    // An error page instead of a stream: dropped, and a stream that follows
    // in a later read is read from its start.
    Feed("HTTP/1.1 500 Internal Server Error\r\n\r\n<html>oops</html>");
    EXPECT_EQ(0u, m_buffer.Length());
    EXPECT_FALSE(m_parser.IsInData());
    const AsfCameraStream stream(36);
    std::mt19937 random(4);
    std::string payload;
    for (int b = 0; b < 4; ++b) payload += AsfCameraStream::RandomBlock(random, 36);
    Feed(stream.Header() + stream.Packet(1, payload));
    EXPECT_EQ(4 * AsfAudioParser::SamplesPerBlock(36), m_pcm.size());
}

TEST_F(AsfAudioParserTest, UnplayableStreamsAreRefused) {
    struct Case {
        const char* name;
        uint16_t alignment;
        uint32_t packetSize;
        uint8_t audioStream;
    };
    const Case cases[] = {
        {"block alignment below 4", 3, 100, 1},
        {"packet too short for four blocks", 36, 31 + 4 * 36 - 1, 1},
        {"packet over 64 KiB", 36, 65537, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_parser.Reset();
        m_buffer.Free();
        m_pcm.clear();
        const AsfCameraStream stream(c.alignment, c.packetSize);
        Feed(stream.Header() + std::string(70000, '\x10'));
        EXPECT_TRUE(m_parser.IsRefused());
        EXPECT_EQ(0u, m_buffer.Length());
        EXPECT_TRUE(m_pcm.empty());
    }
    // A header object claiming more than 1 MiB is not waited for.
    m_parser.Reset();
    m_buffer.Free();
    std::string header = AsfCameraStream(36).Header();
    header[16 + 2] = 0x20;  // size field: 2 MiB and a little
    Feed(header);
    EXPECT_TRUE(m_parser.IsRefused());
    EXPECT_EQ(0u, m_buffer.Length());
    // The next connection starts afresh.
    m_parser.Reset();
    EXPECT_FALSE(m_parser.IsRefused());
}

TEST_F(AsfAudioParserTest, EveryObjectStaysInsideTheHeader) {
    // A stream properties object claiming to run past the header: the walk
    // stops there, and without an audio stream the data is refused.
    std::string bytes = AsfCameraStream(36).Header();
    const size_t streamProperties = 30 + 104;
    bytes[streamProperties + 16 + 3] = 0x01;  // object size + 16 MiB
    Feed(bytes);
    EXPECT_EQ(0, m_parser.GetBlockAlignment());
    EXPECT_TRUE(m_parser.IsRefused());
}

}  // namespace
}  // namespace vyra
