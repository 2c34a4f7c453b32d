/*
 * Checks the five-byte frame header both ways, as a type byte and a big-endian 32-bit length,
 * together with the refusal of short input and the body cap of each type.
 */
#include "net/FrameHeader5.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyra {
namespace {

TEST(FrameHeader5Test, WritesTypeThenBigEndianLength) {
    // 600 is 0x258, so the length bytes are 00 00 02 58.
    const ByteBuffer bytes = FrameHeader5(FRAME_DATAGRAMS, 600).ToByteBuffer();
    EXPECT_EQ(bytes.ToHexString(), "0400000258");

    uint8_t raw[5] = {0x03, 0x12, 0x34, 0x56, 0x78};
    FrameHeader5 header;
    EXPECT_EQ(header.Read(raw, sizeof raw), 5);
    EXPECT_EQ(header.GetType(), FRAME_MESSAGE);
    EXPECT_EQ(header.GetValue(), 0x12345678u);
}

TEST(FrameHeader5Test, ShortInputLeavesHeaderUnchanged) {
    // Starts from distinctive values so that even a partial overwrite by Read would show.
    FrameHeader5 header(FRAME_FLUSH, 7);
    const uint8_t raw[4] = {1, 2, 3, 4};
    EXPECT_EQ(header.Read(raw, sizeof raw), 0);
    EXPECT_EQ(header.GetType(), FRAME_FLUSH);
    EXPECT_EQ(header.GetValue(), 7u);
}

TEST(FrameHeader5Test, BodyCapsByType) {
    const struct {
        uint8_t type;
        uint32_t cap;
    } cases[] = {
        {FRAME_PROXY_HELLO, 276},
        {FRAME_PROXY_CONNECTED, 0},
        {2, 0},
        {FRAME_MESSAGE, 1024 * 1024},
        {FRAME_DATAGRAMS, 65536},
        {FRAME_FLUSH, 0},
        {FRAME_FLUSH_ACK, 0},
        {7, 0},
        {255, 0},
    };
    // The cast makes a failure print the type as a number; a uint8_t would be streamed as a
    // character.
    for (const auto& c : cases)
        EXPECT_EQ(FrameHeader5::MaxBodyLength(c.type), c.cap) << int(c.type);
}

}  // namespace
}  // namespace vyra
