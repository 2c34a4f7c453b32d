/*
 * Checks the 29-byte wire form of a ProxyEntry and the rules for its key and private flag. Record
 * builds an input with a chosen flag byte, and the tests read it, look at the fields and write it
 * out again.
 */
#include "core/ProxyEntry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "core/HexText.h"

namespace vyra {
namespace {

constexpr const char* kKeyHex = "0102030405060708090a0b0c0d0e0f1011121314";

// Bytes 0 to 3 hold the address, 6 and 7 the port with the high byte first (0x1F90 is 8080), 8 the
// flag and 9 to 28 the key bytes 1 to 20, which kKeyHex spells out.
std::array<uint8_t, 29> Record(uint8_t flag) {
    std::array<uint8_t, 29> bytes{0xCB, 0x00, 0x71, 0x07, 0x00, 0x00, 0x1F, 0x90, flag};
    for (int i = 0; i < 20; ++i) bytes[9 + i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

TEST(ProxyEntryTest, NewEntryHasZeroKey) {
    const ProxyEntry entry;
    EXPECT_TRUE(entry.GetAddress().IsEmpty());
    EXPECT_FALSE(entry.IsPrivate());
    EXPECT_EQ(entry.GetKey().ToHexString(), std::string(40, '0'));
    std::array<uint8_t, 29> wire{};
    // The filler makes a byte that Write leaves out show up as ee.
    wire.fill(0xEE);
    EXPECT_EQ(entry.Write(wire.data()), 29);
    EXPECT_EQ(HexString(wire.data(), wire.size()), std::string(58, '0'));
}

TEST(ProxyEntryTest, FlagReadsAnyNonZeroAndWritesOne) {
    const struct {
        uint8_t flag;
        bool isPrivate;
        uint8_t written;
    } cases[] = {{0, false, 0}, {1, true, 1}, {2, true, 1}, {0xFF, true, 1}};
    for (const auto& c : cases) {
        const std::array<uint8_t, 29> in = Record(c.flag);
        ProxyEntry entry;
        EXPECT_EQ(entry.Read(in.data(), in.size()), 29);
        EXPECT_EQ(entry.IsPrivate(), c.isPrivate) << int{c.flag};
        EXPECT_EQ(entry.GetAddress().ToString(), "203.0.113.7:8080");
        EXPECT_EQ(entry.GetKey().ToHexString(), kKeyHex);

        std::array<uint8_t, 29> out{};
        EXPECT_EQ(entry.Write(out.data()), 29);
        std::array<uint8_t, 29> expected = in;
        // Only the flag may change on the way through: 0xFF goes in and 1 comes out.
        expected[8] = c.written;
        EXPECT_EQ(HexString(out.data(), out.size()), HexString(expected.data(), expected.size()));
    }
}

TEST(ProxyEntryTest, ReadRefusesShortInput) {
    const std::array<uint8_t, 29> in = Record(1);
    ProxyEntry entry;
    ASSERT_EQ(entry.Read(in.data(), in.size()), 29);
    // One byte too few clears the entry instead of keeping the fields of the read before.
    EXPECT_EQ(entry.Read(in.data(), 28), 0);
    EXPECT_TRUE(entry.GetAddress().IsEmpty());
    EXPECT_FALSE(entry.IsPrivate());
    EXPECT_EQ(entry.GetKey().ToHexString(), std::string(40, '0'));
    EXPECT_EQ(entry.Read(nullptr, 29), 0);
}

TEST(ProxyEntryTest, KeyMustBeTwentyBytes) {
    ProxyEntry entry(NetAddress(0x0A000001u, 443), true, ByteBuffer(kKeyHex));
    EXPECT_EQ(entry.GetKey().ToHexString(), kKeyHex);
    EXPECT_TRUE(entry.IsPrivate());
    EXPECT_FALSE(entry.SetKey(ByteBuffer("0102")));
    EXPECT_FALSE(entry.SetKey(ByteBuffer()));
    // A refused key leaves the earlier one in place.
    EXPECT_EQ(entry.GetKey().ToHexString(), kKeyHex);
    EXPECT_EQ(ProxyEntry(NetAddress(), false, ByteBuffer("0102")).GetKey().Length(), 20u);
}

}  // namespace
}  // namespace vyra
