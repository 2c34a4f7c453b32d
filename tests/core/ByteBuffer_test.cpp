/*
 * Pins down the observable contract of ByteBuffer: null and empty states, the 0 kept after the
 * contents, offsets, little-endian integers, hex input, copies and moves, and sources that lie
 * inside the buffer itself. ExpectHolds and ExpectNull carry the central distinction: a null
 * buffer has no data pointer, while an empty one has a pointer and length 0. The last test drives
 * a buffer and a std::string model through the same random steps and compares them after each
 * step.
 */
#include "core/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace vyra {
namespace {

// Gives an empty string for a null buffer, so it can't tell null from empty; ExpectHolds checks
// the pointer first for that reason.
std::string Contents(const ByteBuffer& buffer) {
    if (buffer.Data() == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length());
}

// Contents, length and the 0 after the contents.
void ExpectHolds(const ByteBuffer& buffer, const std::string& expected) {
    // A failed ASSERT leaves only this helper, not the calling test. It keeps the comparisons
    // below from reading through a null pointer or with a wrong length.
    ASSERT_EQ(buffer.Length(), expected.size());
    ASSERT_NE(buffer.Data(), nullptr);
    EXPECT_EQ(Contents(buffer), expected);
    EXPECT_EQ(buffer.Data()[buffer.Length()], 0);
}

void ExpectNull(const ByteBuffer& buffer) {
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Length(), 0u);
}

TEST(ByteBufferTest, DefaultIsNullAndEqualsEmptyCopyOfNothing) {
    const ByteBuffer buffer;
    ExpectNull(buffer);
    EXPECT_EQ(buffer.ToHexString(), "");
    const ByteBuffer fromNull(nullptr, 0);
    EXPECT_TRUE(buffer == fromNull);
    EXPECT_TRUE(fromNull == ByteBuffer(fromNull));
}

TEST(ByteBufferTest, LengthConstructorHoldsZerosAndTerminator) {
    const ByteBuffer buffer(3u);
    ASSERT_EQ(buffer.Length(), 3u);
    // Four reads for a length of 3: the last one is the 0 after the contents.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer.Data()[i], 0) << i;
}

TEST(ByteBufferTest, AppendOnNullBufferActsAsSet) {
    ByteBuffer appended;
    appended.Append("hello", 5);
    ByteBuffer set;
    set.Set("hello", 5);
    EXPECT_TRUE(appended == set);
    ExpectHolds(appended, "hello");

    ByteBuffer empty;
    // Appending nothing still moves the buffer from null to empty: Data() is no longer null,
    // though the length is 0.
    empty.Append(ByteBuffer());
    ExpectHolds(empty, "");
}

TEST(ByteBufferTest, SetWithNullDataZeroFills) {
    ByteBuffer buffer("abc", 3);
    buffer.Set(nullptr, 2);
    ExpectHolds(buffer, std::string(2, '\0'));
}

TEST(ByteBufferTest, RemoveFront) {
    ByteBuffer buffer("abcdef", 6);
    buffer.RemoveFront(0);
    ExpectHolds(buffer, "abcdef");
    buffer.RemoveFront(2);
    ExpectHolds(buffer, "cdef");
    // Taking away exactly the whole contents gives null, not an empty buffer.
    buffer.RemoveFront(4);
    ExpectNull(buffer);
    buffer.RemoveFront(1);  // nothing happens on a null buffer
    ExpectNull(buffer);

    ByteBuffer beyond("abc", 3);
    beyond.RemoveFront(10);
    ExpectNull(beyond);
}

TEST(ByteBufferTest, FreeLeavesUsableNullBuffer) {
    ByteBuffer buffer("abc", 3);
    buffer.Free();
    ExpectNull(buffer);
    buffer.Append("xy", 2);
    ExpectHolds(buffer, "xy");
}

TEST(ByteBufferTest, ReadAndWriteBytes) {
    ByteBuffer buffer("0123456789", 10);
    char out[16] = {};
    // The arguments are destination, count and offset, and a count of 0 means up to the end: from
    // offset 2 of 10 bytes, 8 are copied. The result is the number copied.
    EXPECT_EQ(buffer.ReadBytes(out, 0, 2), 8);
    EXPECT_EQ(std::string(out, 8), "23456789");
    EXPECT_EQ(buffer.ReadBytes(out, 3, 0), 3);
    EXPECT_EQ(std::string(out, 3), "012");

    EXPECT_EQ(buffer.WriteBytes("ab", 2, 4), 2);
    EXPECT_EQ(buffer.WriteBytes("XYZ", 0, 7), 3);  // fills up to the end, never grows
    ExpectHolds(buffer, "0123ab6XYZ");
}

TEST(ByteBufferTest, ReadAndWriteWithOffsetPastEndCopyNothing) {
    ByteBuffer buffer("0123456789", 10);
    char out[4] = {'-', '-', '-', '-'};
    EXPECT_EQ(buffer.ReadBytes(out, 0, 10), 0);
    EXPECT_EQ(buffer.ReadBytes(out, 0, 11), 0);
    EXPECT_EQ(buffer.ReadBytes(out, 0, 1 << 30), 0);
    EXPECT_EQ(std::string(out, 4), "----");
    EXPECT_EQ(buffer.WriteBytes("abcd", 0, 10), 0);
    EXPECT_EQ(buffer.WriteBytes("abcd", 0, 12), 0);
    ExpectHolds(buffer, "0123456789");
}

TEST(ByteBufferTest, Int32Accessors) {
    ByteBuffer buffer(8u);
    EXPECT_EQ(buffer.PutInt32LE(1, 0), 4);
    EXPECT_EQ(buffer.ToHexString(), "0100000000000000");
    EXPECT_EQ(buffer.GetInt32(0), 1);
    // -2 is fe ff ff ff in memory and lands in bytes 3 to 6, leaving byte 7 and the first three as
    // they were.
    buffer.PutInt32LE(-2, 3);  // any alignment
    EXPECT_EQ(buffer.ToHexString(), "010000feffffff00");
    EXPECT_EQ(buffer.GetInt32(3), -2);

    uint8_t raw[7] = {};
    StoreUInt32(0xa1b2c3d4u, raw + 1);
    EXPECT_EQ(LoadUInt32(raw + 1), 0xa1b2c3d4u);
    EXPECT_FALSE(IsBigEndianHost());
    EXPECT_EQ(raw[1], 0xd4);
}

TEST(ByteBufferTest, EqualityComparesLengthAndBytes) {
    const ByteBuffer original("abcd", 4);
    ByteBuffer copy(original);
    EXPECT_TRUE(copy == original);
    copy.SetByte(0x178, 2);  // only the low 8 bits are stored
    EXPECT_EQ(copy.GetByte(2), 0x78u);
    EXPECT_FALSE(copy == original);
    EXPECT_FALSE(ByteBuffer("abc", 3) == original);
    // Length 0 is enough for equality with a null buffer.
    EXPECT_TRUE(ByteBuffer(0u) == ByteBuffer());
}

TEST(ByteBufferTest, HexConstruction) {
    // An odd last digit is dropped, so "0aFF1" gives two bytes and "7" none. One character that is
    // not a hex digit, a space included, rejects the whole text, even after a valid pair as in "12
    // 4".
    const struct {
        const char* hex;
        const char* expected;  // ToHexString, "" for an empty buffer
    } cases[] = {
        {"0aFF1", "0aff"}, {"", ""}, {"7", ""}, {"00ab", "00ab"}, {"0g12", ""}, {"12 4", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteBuffer(c.hex).ToHexString(), c.expected) << c.hex;
    }
    ExpectNull(ByteBuffer("zz"));
    EXPECT_EQ(ByteBuffer("0aFF1").Length(), 2u);
}

TEST(ByteBufferTest, CopyAndMove) {
    ByteBuffer source("stream", 6);
    source.RemoveFront(2);  // a copy starts from the current front
    ByteBuffer copy(source);
    ExpectHolds(copy, "ream");

    ByteBuffer moved(std::move(source));
    ExpectHolds(moved, "ream");
    ExpectNull(source);  // NOLINT(bugprone-use-after-move)

    ByteBuffer target("old", 3);
    target = std::move(moved);
    ExpectHolds(target, "ream");
    ExpectNull(moved);  // NOLINT(bugprone-use-after-move)

    ByteBuffer assigned("xyz", 3);
    assigned = ByteBuffer();
    ExpectNull(assigned);
}

TEST(ByteBufferTest, SourcesInsideTheBufferItself) {
    ByteBuffer set("0123456789", 10);
    set.Set(set.Data() + 3, 4);
    ExpectHolds(set, "3456");

    ByteBuffer appended("abcdef", 6);
    appended.Append(appended.Data(), appended.Length());  // needs new storage
    ExpectHolds(appended, "abcdefabcdef");
    appended.Append(appended);
    ExpectHolds(appended, "abcdefabcdefabcdefabcdef");

    // After consuming the front the contents may move down to make room; a
    // source inside them must still read the old bytes.
    std::string pattern;
    // Of 129 bytes, 65 are removed, so the remaining 64 start at pattern[65] and the source at
    // pattern[75]. The result is 64 + 40 = 104 bytes.
    for (int i = 0; i < 129; ++i) pattern += static_cast<char>('A' + i % 26);
    ByteBuffer consumed(pattern.data(), 64);
    consumed.Append(pattern.data() + 64, 65);
    consumed.RemoveFront(65);
    consumed.Append(consumed.Data() + 10, 40);
    ExpectHolds(consumed, pattern.substr(65) + pattern.substr(75, 40));

    ByteBuffer self("same", 4);
    ByteBuffer& alias = self;
    self = alias;
    ExpectHolds(self, "same");
}

TEST(ByteBufferTest, LengthsAboveTheLimitLeaveTheBufferEmpty) {
    const char byte = 'x';
    ExpectNull(ByteBuffer(0x80000001u));
    // Only one byte stands behind the pointer, so the length has to be refused before anything is
    // copied.
    ExpectNull(ByteBuffer(&byte, 0xffffffffu));

    ByteBuffer set("abc", 3);
    set.Set(&byte, 0xffffffffu);  // would wrap to a 0-byte allocation
    ExpectNull(set);

    ByteBuffer appended("0123456789", 10);
    appended.Append(&byte, 0x7ffffff8u);  // 10 + this is above the limit
    ExpectNull(appended);
    // The refused append also dropped the old ten bytes; the buffer starts again from null.
    appended.Append(&byte, 1);
    ExpectHolds(appended, "x");
}

// Streams appended in pieces and consumed from the front must look exactly
// like a plain string of the same history, whatever the storage does inside.
TEST(ByteBufferTest, MatchesStringModelOverRandomOperations) {
    // A fixed seed makes each run take the same steps, so a reported step can be reached again.
    std::mt19937 random(20240611);
    ByteBuffer buffer;
    std::optional<std::string> model;  // nullopt while Data() must be null
    std::string pool(70000, '\0');
    for (char& c : pool) c = static_cast<char>(random());

    for (int step = 0; step < 4000; ++step) {
        const unsigned operation = random() % 100;
        const size_t size = model ? model->size() : 0;
        if (operation < 45) {
            // One append in three may be as long as 69999 bytes; the others stay below 600.
            const size_t length = random() % 3 == 0 ? random() % 70000 : random() % 600;
            const size_t start = random() % (pool.size() - length + 1);
            buffer.Append(pool.data() + start, static_cast<unsigned>(length));
            model = model.value_or("") + pool.substr(start, length);
        } else if (operation < 85) {
            // One removal in eight takes size, size + 1 or size + 2 bytes, which reaches or passes
            // the end.
            const size_t count = random() % 8 == 0 ? size + random() % 3 : random() % (size + 1);
            buffer.RemoveFront(static_cast<unsigned>(count));
            if (model) {
                // An empty but non-null buffer has size 0, so even a removal of 0 bytes turns it
                // null.
                if (count >= size) {
                    model.reset();
                } else {
                    model->erase(0, count);
                }
            }
        } else if (operation < 90 && size > 0) {
            // With no contents, operations 85 to 89 fall to the Set branch instead, so size is not
            // 0 in this modulo.
            const size_t start = random() % size;
            const size_t length = random() % (size - start + 1);
            buffer.Append(buffer.Data() + start, static_cast<unsigned>(length));
            *model += model->substr(start, length);
        } else if (operation < 93) {
            const size_t length = random() % 300;
            buffer.Set(pool.data(), static_cast<unsigned>(length));
            model = pool.substr(0, length);
        } else if (operation < 95) {
            buffer.Free();
            model.reset();
        } else if (operation < 98) {
            ByteBuffer copy(buffer);
            buffer = std::move(copy);
        } else {
            // Null data with a length appends that many zeros, and on a null buffer gives just
            // those zeros.
            buffer.Append(nullptr, 5);
            model = model.value_or("") + std::string(5, '\0');
        }

        if (model) {
            ExpectHolds(buffer, *model);
            EXPECT_TRUE(buffer == ByteBuffer(model->data(), static_cast<unsigned>(model->size())));
        } else {
            ExpectNull(buffer);
            EXPECT_TRUE(buffer == ByteBuffer());
        }
        // ExpectHolds can't end the test by itself; without this check one mismatch could be
        // followed by thousands of later ones.
        if (::testing::Test::HasFailure())
            FAIL() << "after step " << step << " op " << operation;
    }
}

}  // namespace
}  // namespace vyra
