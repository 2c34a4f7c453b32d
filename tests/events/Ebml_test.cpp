/*
 * Checks the EBML primitives at byte level: length-marked integers, plain big-endian integers, and
 * elements made of ID, size and value. Most tests write to a temporary stdio file, compare its
 * exact bytes, then rewind and read the values back. The size functions are held to the same byte
 * counts, so sizes computed ahead of writing agree with what is written.
 */
#include "events/Ebml.h"

#include <gtest/gtest.h>

#include "StdioFiles.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

using test::Contents;
using test::FileWith;

struct EncodedCase {
    uint64_t value;
    Bytes bytes;
};

// The leading one bit of the first byte marks the length. 1000 is 0x3E8 and takes two bytes, so
// 0x4000 is added to give 43 E8. 127 would fill a single byte as FF, the all-ones pattern, so it
// moves to two bytes.
const EncodedCase kEncodedCases[] = {
    {0, {0x80}},
    {126, {0xFE}},
    {127, {0x40, 0x7F}},
    {1000, {0x43, 0xE8}},
    {16382, {0x7F, 0xFE}},
    {16383, {0x20, 0x3F, 0xFF}},
    {300000, {0x24, 0x93, 0xE0}},
    {EBML::kMaxEncodedUInt, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
};

TEST(EbmlTest, LengthMarkedIntegersHaveTheirExactBytesBothWays) {
    for (const EncodedCase& c : kEncodedCases) {
        SCOPED_TRACE(c.value);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(EBML::WriteEncodedUInt(c.value, file));
        EXPECT_EQ(Contents(file), c.bytes);
        EXPECT_EQ(EBML::EncodedUIntSize(c.value), static_cast<int>(c.bytes.size()));
        const ByteBuffer encoded = EBML::EncodeUInt(c.value);
        EXPECT_EQ(Bytes(encoded.Data(), encoded.Data() + encoded.Length()), c.bytes);
        std::rewind(file);
        EXPECT_EQ(EBML::ReadEncodedUInt(file), static_cast<int64_t>(c.value));
        // Hitting the end here also shows that the first read consumed exactly the encoded bytes.
        EXPECT_EQ(EBML::ReadEncodedUInt(file), -1);  // end of file
        std::fclose(file);
    }
}

TEST(EbmlTest, LengthBoundariesAvoidTheAllOnesPattern) {
    // Each length ends at 2^(7L) - 2; the next value needs one byte more.
    for (int length = 1; length < 8; ++length) {
        // Length 1 ends at 128 - 2 = 126 and length 2 at 16384 - 2 = 16382. The loop stops at 7
        // because no nine-byte form exists to follow length 8.
        const uint64_t last = (uint64_t{1} << (7 * length)) - 2;
        EXPECT_EQ(EBML::EncodedUIntSize(last), length);
        EXPECT_EQ(EBML::EncodedUIntSize(last + 1), length + 1);
    }
}

TEST(EbmlTest, ValuesBeyondEightBytesAreNotWritten) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(EBML::WriteEncodedUInt(EBML::kMaxEncodedUInt + 1, file));
    EXPECT_TRUE(Contents(file).empty());
    EXPECT_EQ(EBML::EncodeUInt(UINT64_MAX).Length(), 0u);
    std::fclose(file);
}

TEST(EbmlTest, ReadingRefusesAZeroFirstByteAndACutValue) {
    // 0x00 holds no length marker, 0x40 announces two bytes but stands alone, 0x20 announces three
    // with two present, and the last file is empty.
    const Bytes cases[] = {{0x00, 0x81}, {0x40}, {0x20, 0x3F}, {}};
    for (const Bytes& bytes : cases) {
        FILE* file = FileWith(bytes);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(EBML::ReadEncodedUInt(file), -1);
        std::fclose(file);
    }
}

TEST(EbmlTest, PlainIntegersAreTheLowBytesBigEndian) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(EBML::WriteUInt(0x1122334455667788, 3, file));
    EXPECT_TRUE(EBML::WriteUInt(0xABCD, 2, file));
    // A width over eight bytes is refused before anything is written, so the file holds just the 3
    // + 2 bytes from the calls above.
    EXPECT_FALSE(EBML::WriteUInt(1, 9, file));
    EXPECT_EQ(Contents(file), (Bytes{0x66, 0x77, 0x88, 0xAB, 0xCD}));
    std::rewind(file);
    EXPECT_EQ(EBML::ReadUInt(3, file), 0x667788);
    EXPECT_EQ(EBML::ReadUInt(2, file), 0xABCD);
    EXPECT_EQ(EBML::ReadUInt(1, file), -1);
    std::fclose(file);

    EXPECT_EQ(EBML::UIntSize(0), 1);
    EXPECT_EQ(EBML::UIntSize(255), 1);
    EXPECT_EQ(EBML::UIntSize(256), 2);
    EXPECT_EQ(EBML::UIntSize(UINT64_MAX), 8);
}

TEST(EbmlTest, ElementsAreIdSizeAndValue) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(EBML::WriteUIntElement(0xD7, 1, file));
    EXPECT_TRUE(EBML::WriteUIntElement(0x4286, 300, file));
    EXPECT_TRUE(EBML::WriteStringElement(0x4282, "webm", file));
    // IDs go out as they are, without a further marker. 300 is 0x012C, so its element has size
    // byte 0x82 and two value bytes.
    EXPECT_EQ(Contents(file), (Bytes{0xD7, 0x81, 0x01, 0x42, 0x86, 0x82, 0x01, 0x2C, 0x42, 0x82,
                                     0x84, 'w', 'e', 'b', 'm'}));
    std::fclose(file);
    EXPECT_EQ(EBML::IdSize(0xD7), 1);
    EXPECT_EQ(EBML::IdSize(0x4286), 2);
    EXPECT_EQ(EBML::UIntElementSize(0xD7, 1), 3);
    EXPECT_EQ(EBML::UIntElementSize(0x4286, 300), 5);
    EXPECT_EQ(EBML::StringElementSize(0x4282, "webm"), 7);
}

}  // namespace
}  // namespace vyra
