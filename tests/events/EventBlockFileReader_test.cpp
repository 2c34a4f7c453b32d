#include "events/EventBlockFileReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "events/EventBlockRecord.h"
#include "events/EventTestFixture.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

struct Read {
    uint64_t track, timecode;
    bool key;
    Bytes data;
    bool operator==(const Read&) const = default;
};

// Every block both readers give, in order: the stream reader's are the
// reference.
std::vector<Read> ThroughStream(const std::string& path) {
    std::vector<Read> blocks;
    FILE* file = std::fopen(path.c_str(), "rb");
    EventBlockRecord record;
    while (file != nullptr && record.Read(file))
        blocks.push_back({record.track, record.timecode, record.key,
                          Bytes(record.data.Data(), record.data.Data() + record.data.Length())});
    if (file != nullptr)
        std::fclose(file);
    return blocks;
}

std::vector<Read> ThroughBuffer(const std::string& path) {
    std::vector<Read> blocks;
    EventBlockFileReader reader;
    EventBlockFileReader::Block block;
    if (!reader.Open(path))
        return blocks;
    while (reader.Next(block))
        blocks.push_back(
            {block.track, block.timecode, block.key, Bytes(block.data, block.data + block.length)});
    return blocks;
}

ByteBuffer Filler(size_t length, uint8_t seed) {
    ByteBuffer bytes(static_cast<unsigned>(length));
    for (size_t i = 0; i < length; ++i) bytes.Data()[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Files of many small blocks (many refills), of blocks larger than the
// buffer, empty blocks, and every way a file can end: whole, cut inside a
// header or inside the data, a data length beyond the file, a zero byte
// where an integer begins. The buffered reader gives exactly the blocks the
// stream reader gives.
TEST(EventBlockFileReaderTest, GivesWhatTheStreamReaderGives) {
    std::vector<EventBlockRecord> many;
    for (uint64_t i = 0; i < 40000; ++i)
        many.emplace_back(1 + i % 2, i * 33, i % 50 == 0, Filler(1 + i % 61, uint8_t(i)));
    const std::vector<EventBlockRecord> large = {
        {1, 0, true, Filler(EventBlockFileReader::kBufferSize + 5, 1)},
        {2, 5, false, ByteBuffer(0u)},
        {1, 10, false, Filler(3 * EventBlockFileReader::kBufferSize, 2)},
        {2, 1ull << 40, true, Filler(3, 3)},
    };
    const struct {
        const char* name;
        const std::vector<EventBlockRecord>* blocks;
        long cut;      // bytes cut from the end
        Bytes tail;    // then appended
        size_t count;  // blocks read
    } cases[] = {
        {"many", &many, 0, {}, 40000},
        {"many, cut in the data", &many, 3, {}, 39999},
        {"large", &large, 0, {}, 4},
        {"large, cut in the header", &large, 5, {}, 3},
        {"a length beyond the file", &many, 0, {0x81, 0x80, 0x00, 0x88, 0xAA}, 40000},
        {"a zero where an integer begins", &large, 0, {0x00, 0x81, 0x00, 0x81, 0xAA}, 4},
        {"nothing", nullptr, 0, {}, 0},
    };
    test::TempFolder folder("vyra-block-reader");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder.Path() / "event.raw").string();
        ASSERT_TRUE(test::WriteBlockFile(
            path, c.blocks != nullptr ? *c.blocks : std::vector<EventBlockRecord>{}));
        if (c.cut > 0)
            std::filesystem::resize_file(path, std::filesystem::file_size(path) - c.cut);
        if (!c.tail.empty()) {
            FILE* file = std::fopen(path.c_str(), "ab");
            ASSERT_EQ(std::fwrite(c.tail.data(), 1, c.tail.size(), file), c.tail.size());
            std::fclose(file);
        }
        const std::vector<Read> expected = ThroughStream(path);
        const std::vector<Read> got = ThroughBuffer(path);
        EXPECT_EQ(expected.size(), c.count);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
    EventBlockFileReader reader;
    EXPECT_FALSE(reader.Open((folder.Path() / "missing.raw").string()));
    EventBlockFileReader::Block block;
    EXPECT_FALSE(reader.Next(block));
}

}  // namespace
}  // namespace vyra
