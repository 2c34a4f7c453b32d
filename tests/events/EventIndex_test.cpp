/*
 * Checks the binary form of EventIndex against one hand-written hex example. Numbers and counts
 * are 32-bit little-endian words, and each list or string is preceded by its count. Deserialize
 * must take the input exactly: anything short, overlong or inconsistent returns false and leaves
 * an empty index. Equality of whole EventIndex objects carries most of the checks.
 */
#include "events/EventIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vyra {
namespace {

EventIndex ExampleIndex() {
    EventIndex index;
    index.name = "ev.ped";
    index.width = 320;
    index.height = 240;
    index.duration = 7;
    index.blockSizes = {10, 20};
    index.blockPositions = {100, 110};
    index.blockTimecodes = {0, 40};
    index.videoFlags = {true, false};
    index.keyBlockIndices = {0};
    index.keyTimecodes = {0};
    index.codecPrivate = ByteBuffer("aabbcc");
    return index;
}

// name; width, height, duration; sizes; positions; timecodes; flags; key
// indices; key timecodes; codec private.
const std::string kExampleHex =
    "06000000"
    "65762e706564"
    "40010000"
    "f0000000"
    "07000000"
    "02000000"
    "0a000000"
    "14000000"
    "02000000"
    "64000000"
    "6e000000"
    "02000000"
    "00000000"
    "28000000"
    "02000000"
    "0100"
    "01000000"
    "00000000"
    "01000000"
    "00000000"
    "03000000"
    "aabbcc";

TEST(EventIndexTest, SerialisesInTheFixedOrder) {
    const ByteBuffer bytes = ExampleIndex().Serialize();
    // Name 4 + 6, three words 12, three two-entry lists 36, flags 4 + 2, two one-entry key lists
    // 16 and codec private 4 + 3 add up to 87.
    EXPECT_EQ(bytes.Length(), 87u);
    EXPECT_EQ(bytes.ToHexString(), kExampleHex);
}

TEST(EventIndexTest, DeserialiseIsTheExactReverse) {
    EventIndex index;
    ASSERT_TRUE(index.Deserialize(ByteBuffer(kExampleHex.c_str())));
    EXPECT_EQ(index, ExampleIndex());

    // The live index: no positions, timecodes or flags.
    EventIndex live = ExampleIndex();
    // These three lists may be empty although blockSizes has two entries; otherwise they need one
    // entry per block.
    live.blockPositions.clear();
    live.blockTimecodes.clear();
    live.videoFlags.clear();
    live.codecPrivate.Free();
    EventIndex back;
    ASSERT_TRUE(back.Deserialize(live.Serialize()));
    EXPECT_EQ(back, live);

    EventIndex empty;
    // back still holds the live index, so this also shows that old contents are replaced.
    ASSERT_TRUE(back.Deserialize(empty.Serialize()));
    EXPECT_EQ(back, empty);
}

TEST(EventIndexTest, EveryCutIsRefusedAndClearsTheIndex) {
    const ByteBuffer bytes(kExampleHex.c_str());
    for (unsigned cut = 0; cut < bytes.Length(); ++cut) {
        SCOPED_TRACE(cut);
        // Starting from a filled index makes the clearing visible.
        EventIndex index = ExampleIndex();
        EXPECT_FALSE(index.Deserialize(ByteBuffer(bytes.Data(), cut)));
        EXPECT_EQ(index, EventIndex());
    }
}

// Replaces the 8 hex digits at a word's place in the example.
std::string WithWord(size_t hexOffset, const std::string& word) {
    std::string hex = kExampleHex;
    // Replacing eight digits with eight keeps later offsets valid. An offset is twice the byte
    // position: the block count sits at byte 22, hence 44.
    hex.replace(hexOffset, 8, word);
    return hex;
}

TEST(EventIndexTest, InconsistentOrOverlongInputIsRefused) {
    const struct {
        const char* what;
        std::string hex;
    } cases[] = {
        {"name longer than the input", WithWord(0, "ffffffff")},
        {"block count beyond the input", WithWord(44, "ffffff3f")},
        {"codec private beyond the input", kExampleHex.substr(0, 160) + "04000000aabbcc"},
        {"a byte past the end", kExampleHex + "00"},
        {"positions not one per block", WithWord(68, "01000000").erase(76, 8)},
        {"key lists of different lengths", WithWord(144, "00000000").erase(152, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EventIndex index = ExampleIndex();
        EXPECT_FALSE(index.Deserialize(ByteBuffer(c.hex.c_str())));
        EXPECT_EQ(index, EventIndex());
    }
}

}  // namespace
}  // namespace vyra
