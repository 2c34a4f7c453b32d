// The event requests as a viewer sends them, and the replies' bytes.
#include "net/EventMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/MacConnection.h"

namespace vyra {
namespace {

// Passes data() and size() as they stand, so the "empty" row reaches the parser as a buffer of
// length 0.
ByteBuffer Message(const std::vector<uint8_t>& bytes) {
    return ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// Lays a request out as opcode, name, one NUL, then the tail untouched. Named(86, "n", {0, 0, 0,
// 3}) gives 56 6e 00 00 00 00 03 in hex. The tail is appended by iterators, so its zero bytes
// don't end it.
std::vector<uint8_t> Named(uint8_t op, const std::string& name, std::vector<uint8_t> tail = {}) {
    std::string text(1, static_cast<char>(op));
    text += name;
    text += '\0';
    text.append(tail.begin(), tail.end());
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Rows with ok false stop after the has_value check, so their name, side, first and count are
// never compared.
TEST(EventMessagesTest, RequestsDecodeOrAreRefused) {
    const std::string name = "2018-03-04_05.06.07.089.webm";
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
        bool ok;
        std::string name;
        // A big-endian 32-bit value behind the NUL. Fewer than four bytes count as no side, while
        // 80 00 00 00 comes through as INT32_MIN: the parser keeps the sign and sets no range.
        std::optional<int32_t> side;
        uint32_t first;
        // Unlike a short side, a short block range refuses the whole request: eight tail bytes
        // give 3 and 7, seven give nothing.
        uint32_t count;
    } cases[] = {
        {"list", {80}, true, "", std::nullopt, 0, 0},
        {"delete-all", {89}, true, "", std::nullopt, 0, 0},
        {"thumbnail-without-side", Named(82, name), true, name, std::nullopt, 0, 0},
        {"thumbnail-with-side", Named(82, name, {0, 0, 0, 120}), true, name, 120, 0, 0},
        {"thumbnail-short-side-ignored", Named(82, name, {0, 0, 120}), true, name, std::nullopt, 0,
         0},
        {"thumbnail-huge-side", Named(82, name, {0x80, 0, 0, 0}), true, name, INT32_MIN, 0, 0},
        {"info", Named(84, name), true, name, std::nullopt, 0, 0},
        {"blocks", Named(86, name, {0, 0, 0, 3, 0, 0, 0, 7}), true, name, std::nullopt, 3, 7},
        {"blocks-count-cut", Named(86, name, {0, 0, 0, 3, 0, 0, 7}), false, "", std::nullopt, 0, 0},
        {"delete", Named(88, name), true, name, std::nullopt, 0, 0},
        {"name-without-nul", {88, 'a', 'b'}, false, "", std::nullopt, 0, 0},
        {"opcode-alone", {84}, false, "", std::nullopt, 0, 0},
        {"not-an-event-request", {81, 0}, false, "", std::nullopt, 0, 0},
        {"empty", {}, false, "", std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<EventRequest> request = ParseEventRequest(Message(c.bytes));
        // Fatal on purpose, since the lines below dereference the optional.
        ASSERT_EQ(request.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(request->op, c.bytes[0]);
        EXPECT_EQ(request->name, c.name);
        EXPECT_EQ(request->side, c.side);
        EXPECT_EQ(request->first, c.first);
        EXPECT_EQ(request->count, c.count);
    }
}

// The expected hex is split so that each literal holds one field; the compiler joins them into one
// string.
TEST(EventMessagesTest, RepliesHaveTheirByteLayout) {
    EXPECT_EQ(BuildEventList({{"a.webm", 7, 300, {}}}).ToHexString(),
              "51"
              "00000001"
              "612e7765626d00"
              "00000007"
              "0000012c");
    EXPECT_EQ(BuildEventThumbnail("n", ByteBuffer("ffd8")).ToHexString(),
              "53"
              "6e00"
              "00000002"
              "ffd8");
    // The last two vectors share a single count in the reply: 00000001 stands once, before index 0
    // and timecode 0x28 (40).
    EventIndex index;
    index.name = "n";
    index.width = 320;
    index.height = 240;
    index.duration = 7;
    index.codecPrivate = ByteBuffer("020304");
    index.blockSizes = {10, 20};
    index.keyBlockIndices = {0};
    index.keyTimecodes = {40};
    EXPECT_EQ(BuildPlayerEventInfo(index).ToHexString(),
              "55"
              "6e00"
              "00000140"
              "000000f0"
              "00000007"
              "00000003"
              "020304"
              "00000002"
              "0000000a"
              "00000014"
              "00000001"
              "00000000"
              "00000028");

    // Blocks go in while the reply stays within its cap; the first always.
    const std::vector<PlayerEventBlock> blocks = {{ByteBuffer("aabb"), 4, true, 0x100000028},
                                                  {ByteBuffer("cc"), 5, false, 41}};
    size_t taken = 0;
    // The first block's 0x100000028 doesn't fit 32 bits; its low half, 00000028, goes out.
    EXPECT_EQ(BuildPlayerEventBlockData("n", blocks, 1 << 20, &taken).ToHexString(),
              "57"
              "6e00"
              "00000002"
              "00000004"
              "01"
              "00000028"
              "00000002"
              "aabb"
              "00000005"
              "00"
              "00000029"
              "00000001"
              "cc");
    EXPECT_EQ(taken, 2u);
    // The header takes 7 bytes and the first block 15, so 22 bytes are over the cap of 10, yet one
    // block is taken.
    BuildPlayerEventBlockData("n", blocks, 10, &taken);
    EXPECT_EQ(taken, 1u);

    // A list too long for its cap keeps its first (newest) entries: 5 bytes,
    // then 15 per entry here.
    const std::vector<EventListEntry> entries = {
        {"c.webm", 1, 1, {}}, {"b.webm", 2, 2, {}}, {"a.webm", 3, 3, {}}};
    // An entry is a six-letter name, its NUL and two 32-bit values, 15 bytes. Three need 5 + 45 =
    // 50, so a cap of 49 drops one and 19 leaves the bare header.
    for (const auto& [cap, kept] : {std::pair<size_t, uint32_t>{50, 3}, {49, 2}, {20, 1}, {19, 0}}) {
        const ByteBuffer list = BuildEventList(entries, cap);
        EXPECT_LE(list.Length(), cap);
        // The count is read from bytes 1 to 4, so the header must be there first.
        ASSERT_GE(list.Length(), 5u);
        EXPECT_EQ(LoadBigEndian32(list.Data() + 1), kept) << cap;
        EXPECT_EQ(list.Length(), 5 + 15 * kept);
    }
}

}  // namespace
}  // namespace vyra
