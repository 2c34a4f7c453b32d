/*
 * Checks how event blocks are stored in and recovered from a stdio file. A block is a
 * length-marked track and timecode, one key byte, a length-marked data size and the data. Read
 * takes blocks one after another and either fills the whole record or fails and leaves it
 * untouched, which lets a caller loop until the first failure and keep the blocks before a cut.
 * Key frame entries are checked for their written bytes only.
 */
#include "events/EventBlockRecord.h"

#include <gtest/gtest.h>

#include "StdioFiles.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "events/KeyFrameEntry.h"

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

using test::Contents;
using test::FileWith;

ByteBuffer Buffer(const Bytes& bytes) {
    return ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// 82 is track 2, 43 E8 is timecode 1000, 00 means not a key frame, 83 is a data length of 3, and
// the three data bytes follow.
const Bytes kAudioBlock = {0x82, 0x43, 0xE8, 0x00, 0x83, 0xAA, 0xBB, 0xCC};

TEST(EventBlockRecordTest, WritesTheBlockLayout) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(EventBlockRecord(2, 1000, false, Buffer({0xAA, 0xBB, 0xCC})).Write(file));
    EXPECT_EQ(Contents(file), kAudioBlock);
    std::fclose(file);
}

TEST(EventBlockRecordTest, ReadsBlocksInOrderWithTheirDataOffsets) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const ByteBuffer frame(3000);  // a two-byte length
    ASSERT_TRUE(EventBlockRecord(1, 0, true, frame).Write(file));
    ASSERT_TRUE(EventBlockRecord(2, 1000, false, Buffer({0xAA, 0xBB, 0xCC})).Write(file));
    ASSERT_TRUE(EventBlockRecord(1, 300000, false, ByteBuffer(0u)).Write(file));
    std::rewind(file);

    EventBlockRecord record;
    ASSERT_TRUE(record.Read(file));
    EXPECT_EQ(record.track, 1u);
    EXPECT_EQ(record.timecode, 0u);
    EXPECT_TRUE(record.key);
    EXPECT_EQ(record.data, frame);
    EXPECT_EQ(record.dataOffset, 5);  // 81 80 01 4B B8

    ASSERT_TRUE(record.Read(file));
    EXPECT_EQ(record.track, 2u);
    EXPECT_EQ(record.timecode, 1000u);
    EXPECT_FALSE(record.key);
    EXPECT_EQ(record.data, Buffer({0xAA, 0xBB, 0xCC}));
    // The first block takes 5 header bytes and 3000 data bytes, and the second header (82 43 E8 00
    // 83) takes 5 more. The offset therefore counts from the start of the file, not from the
    // block.
    EXPECT_EQ(record.dataOffset, 3005 + 5);

    ASSERT_TRUE(record.Read(file));
    EXPECT_EQ(record.timecode, 300000u);
    EXPECT_EQ(record.data.Length(), 0u);

    // The end of the file is a failed read that leaves the record alone.
    EXPECT_FALSE(record.Read(file));
    EXPECT_EQ(record.timecode, 300000u);
    std::fclose(file);
}

TEST(EventBlockRecordTest, AnyNonZeroKeyByteReadsAsKey) {
    FILE* file = FileWith({0x81, 0x80, 0x07, 0x81, 0x55});
    ASSERT_NE(file, nullptr);
    EventBlockRecord record;
    ASSERT_TRUE(record.Read(file));
    EXPECT_TRUE(record.key);
    std::fclose(file);
}

// Every cut of a block, a zero first byte, and data lengths beyond what the
// file holds (up to the largest eight-byte length, which must be refused
// without allocating it) fail and leave the record as it was.
TEST(EventBlockRecordTest, DamagedBlocksFailAndLeaveTheRecordUnchanged) {
    std::vector<Bytes> cases;
    // Cuts run from 0 to 7 bytes; the full 8 would be a valid block.
    for (size_t cut = 0; cut < kAudioBlock.size(); ++cut)
        cases.emplace_back(kAudioBlock.begin(), kAudioBlock.begin() + cut);
    cases.push_back({0x00, 0x80, 0x00, 0x80});
    cases.push_back({0x82, 0x80, 0x00, 0x84, 0xAA, 0xBB, 0xCC});  // one short
    cases.push_back(
        {0x82, 0x80, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});  // 2^56 - 2
    // The marker 0x10 announces five bytes. The value 2^31 is one more than a signed 32-bit
    // integer can hold.
    cases.push_back({0x82, 0x80, 0x00, 0x10, 0x80, 0x00, 0x00, 0x00});        // 2^31
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        FILE* file = FileWith(bytes);
        ASSERT_NE(file, nullptr);
        // These starting values differ from those encoded in the damaged blocks, so a field stored
        // before the failure was noticed would show up below.
        EventBlockRecord record(7, 77, true, Buffer({1, 2}));
        record.dataOffset = 9;
        EXPECT_FALSE(record.Read(file));
        EXPECT_EQ(record.track, 7u);
        EXPECT_EQ(record.timecode, 77u);
        EXPECT_TRUE(record.key);
        EXPECT_EQ(record.data, Buffer({1, 2}));
        EXPECT_EQ(record.dataOffset, 9);
        std::fclose(file);
    }
}

TEST(EventBlockRecordTest, ACutFileYieldsTheCompleteBlocksBeforeTheCut) {
    Bytes bytes = kAudioBlock;
    bytes.insert(bytes.end(), kAudioBlock.begin(), kAudioBlock.end());
    // Six bytes are the complete five-byte header and one of the three data bytes.
    bytes.insert(bytes.end(), kAudioBlock.begin(), kAudioBlock.begin() + 6);
    FILE* file = FileWith(bytes);
    ASSERT_NE(file, nullptr);
    EventBlockRecord record;
    int blocks = 0;
    while (record.Read(file)) ++blocks;
    EXPECT_EQ(blocks, 2);
    std::fclose(file);
}

TEST(KeyFrameEntryTest, WritesThreeLengthMarkedIntegers) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The extra parentheses are needed because the preprocessor would split the macro argument at
    // the commas inside the braces.
    EXPECT_TRUE((KeyFrameEntry{126, 1000, 300000}.Write(file)));
    EXPECT_EQ(Contents(file), (Bytes{0xFE, 0x43, 0xE8, 0x24, 0x93, 0xE0}));
    std::fclose(file);
}

}  // namespace
}  // namespace vyra
