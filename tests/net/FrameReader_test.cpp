/*
 * Feeds hand-encoded streams to the incremental frame reader. Advance reports how many bytes it
 * used and whether it needs more, has a complete header, has a complete body or refuses the
 * length. After a header the caller asks for the body with ReadBody and goes on calling Advance.
 * The tests check that chunk boundaries do not change the frames, that length caps apply as soon
 * as the header is complete, and that an empty body still completes.
 */
#include "net/FrameReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyra {
namespace {

struct Frame {
    uint8_t type;
    std::string body;  // empty: the header alone
    // Lets EXPECT_EQ compare whole frame lists, type and body together.
    bool operator==(const Frame&) const = default;
};

std::vector<uint8_t> Encode(const std::vector<Frame>& frames) {
    std::vector<uint8_t> out;
    for (const Frame& f : frames) {
        // The length goes out high byte first, each cast keeping the low eight bits: 300 becomes
        // 0, 0, 1, 44.
        const auto n = static_cast<uint32_t>(f.body.size());
        out.insert(out.end(),
                   {f.type, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), f.body.begin(), f.body.end());
    }
    return out;
}

// Feeds the stream in the given chunk sizes (the last chunk takes the
// rest), reading a body for every header, and collects the frames.
std::vector<Frame> ReadAll(const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts,
                           bool* tooLong = nullptr) {
    FrameReader reader;
    std::vector<Frame> frames;
    size_t offset = 0;
    size_t cut = 0;
    while (offset < stream.size()) {
        size_t chunk = cut < cuts.size() ? cuts[cut++] : stream.size() - offset;
        // Keeps a cut that reaches past the end within the stream. A cut of 0 stays 0 and makes an
        // Advance call with no input.
        chunk = std::min(chunk, stream.size() - offset);
        size_t at = 0;
        // Runs until the reader asks for more, not until the chunk is used up. A header that ends
        // the chunk with length 0 still has its body step to come, and leaving early could lose
        // that frame.
        for (;;) {
            size_t used = 0;
            const auto step = reader.Advance(stream.data() + offset + at, chunk - at, &used);
            at += used;
            if (step == FrameReader::Step::kNeedMore)
                break;
            if (step == FrameReader::Step::kTooLong) {
                if (tooLong != nullptr)
                    *tooLong = true;
                return frames;
            }
            if (step == FrameReader::Step::kHeader) {
                EXPECT_TRUE(reader.ReadBody(reader.Header().GetValue()));
                continue;
            }
            const ByteBuffer& body = reader.Body();
            frames.push_back(
                {reader.Header().GetType(),
                 std::string(reinterpret_cast<const char*>(body.Data()), body.Length())});
        }
        offset += chunk;
    }
    return frames;
}

// Includes empty bodies between and after full ones, and a 300-byte body whose length needs two
// bytes.
const std::vector<Frame> kStream = {
    {FRAME_MESSAGE, "hello"},
    {FRAME_PROXY_CONNECTED, ""},
    {FRAME_DATAGRAMS, std::string(300, 'd')},
    {FRAME_MESSAGE, ""},
    {FRAME_PROXY_HELLO, std::string(20, 'k') + "token"},
};

TEST(FrameReaderTest, SameFramesWhereverTheStreamIsCut) {
    const std::vector<uint8_t> stream = Encode(kStream);
    // Both ends are included: 0 starts with an empty chunk, and the full size delivers the stream
    // in one piece.
    for (size_t first = 0; first <= stream.size(); ++first)
        EXPECT_EQ(ReadAll(stream, {first}), kStream) << "cut after " << first;
    EXPECT_EQ(ReadAll(stream, std::vector<size_t>(stream.size(), 1)), kStream);
    // These cuts cover 317 of the 355 stream bytes; the remaining 38 arrive as the last chunk.
    EXPECT_EQ(ReadAll(stream, {2, 3, 4, 1, 7, 0, 300}), kStream);
}

TEST(FrameReaderTest, ReportsPartialHeaderAsReading) {
    FrameReader reader;
    const uint8_t bytes[] = {FRAME_MESSAGE, 0, 0};
    size_t used = 0;
    EXPECT_FALSE(reader.IsReading());
    EXPECT_EQ(reader.Advance(bytes, 2, &used), FrameReader::Step::kNeedMore);
    EXPECT_EQ(used, 2u);
    EXPECT_TRUE(reader.IsReadingHeader());
    // Drops the two header bytes already taken, so the next stream would start at a type byte.
    reader.Reset();
    EXPECT_FALSE(reader.IsReading());
}

// Rows sit on both sides of each cap. Type 9 has a cap of 0, so it is refused for length 1 but not
// for length 0: the length decides, not the unknown type.
TEST(FrameReaderTest, RefusesLengthsOverTheTypeCap) {
    const struct {
        uint8_t type;
        uint32_t length;
        bool refused;
    } cases[] = {
        {FRAME_MESSAGE, 0xFFFFFFFF, true},
        {FRAME_MESSAGE, 1048577, true},
        {FRAME_MESSAGE, 1048576, false},
        {FRAME_DATAGRAMS, 65537, true},
        {FRAME_DATAGRAMS, 65536, false},
        {FRAME_PROXY_HELLO, 277, true},
        {FRAME_PROXY_HELLO, 276, false},
        {FRAME_FLUSH, 1, true},
        {FRAME_FLUSH_ACK, 1, true},
        {FRAME_PROXY_CONNECTED, 1, true},
        {9, 1, true},
        {9, 0, false},
    };
    for (const auto& c : cases) {
        FrameReader reader;
        const uint8_t header[5] = {c.type, uint8_t(c.length >> 24), uint8_t(c.length >> 16),
                                   uint8_t(c.length >> 8), uint8_t(c.length)};
        size_t used = 0;
        const auto step = reader.Advance(header, sizeof header, &used);
        EXPECT_EQ(step == FrameReader::Step::kTooLong, c.refused) << int(c.type) << " " << c.length;
        // Nothing is held for a refused or an unread body.
        EXPECT_EQ(reader.Body().Length(), 0u);
    }
}

TEST(FrameReaderTest, ReadBodyOverCapIsRefusedAndZeroBodyCompletesAtOnce) {
    FrameReader reader;
    const uint8_t header[5] = {FRAME_MESSAGE, 0, 0, 0, 4};
    size_t used = 0;
    ASSERT_EQ(reader.Advance(header, 5, &used), FrameReader::Step::kHeader);
    // ReadBody checks its argument against the cap by itself, although the header announced just 4
    // bytes. The refusal leaves the reader usable, as the next call shows.
    EXPECT_FALSE(reader.ReadBody(FrameHeader5::kMaxMessageBody + 1));
    EXPECT_TRUE(reader.ReadBody(0));
    // An empty body needs no input, so a null pointer with length 0 is enough to finish it.
    EXPECT_EQ(reader.Advance(nullptr, 0, &used), FrameReader::Step::kBody);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(reader.Body().Length(), 0u);
}

}  // namespace
}  // namespace vyra
