/*
 * Checks how Vorbis header packets are joined into one buffer and split again: a byte with the
 * packet count less one, the sizes of all but the last packet, then the packets themselves. Filled
 * buffers test the layout and bad input, and a real encoder's headers test what counts as a header
 * set.
 */
#include "events/VorbisHeaderLacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "media/VorbisEncoder.h"

namespace vyra {
namespace {

ByteBuffer Filled(unsigned length, uint8_t value) {
    ByteBuffer buffer(length);
    if (length > 0)
        std::memset(buffer.Data(), value, length);
    return buffer;
}

TEST(VorbisHeaderLacingTest, LacesSizesOfAllButTheLastPacket) {
    const std::vector<ByteBuffer> packets = {Filled(30, 1), Filled(255, 2), Filled(3000, 3)};
    const ByteBuffer laced = LaceVorbisHeaders(packets);
    // One count byte, one size byte for 30, two for 255, then 3285 bytes of packets.
    ASSERT_EQ(laced.Length(), 3289u);
    EXPECT_EQ(laced.GetByte(0), 0x02);
    EXPECT_EQ(laced.GetByte(1), 0x1E);
    EXPECT_EQ(laced.GetByte(2), 0xFF);
    // A size ends at its first byte below FF, so 255 needs this zero.
    EXPECT_EQ(laced.GetByte(3), 0x00);
    EXPECT_EQ(laced.GetByte(4), 1);
    EXPECT_EQ(laced.GetByte(4 + 30), 2);
    EXPECT_EQ(laced.GetByte(4 + 30 + 255), 3);
    EXPECT_EQ(laced.GetByte(3288), 3);

    std::vector<ByteBuffer> back;
    ASSERT_TRUE(UnlaceVorbisHeaders(laced, back));
    EXPECT_EQ(back, packets);
}

TEST(VorbisHeaderLacingTest, LongSizesTakeOneFFPerWhole255) {
    const ByteBuffer laced = LaceVorbisHeaders({Filled(600, 9), Filled(1, 8)});
    ASSERT_EQ(laced.Length(), 1u + 3 + 601);
    // 600 is 255 + 255 + 90, hence ff ff 5a.
    EXPECT_EQ(laced.ToHexString().substr(0, 8), "01ffff5a");
}

TEST(VorbisHeaderLacingTest, UnlacingRefusesSizesBeyondTheBytes) {
    // In order: no count, no sizes, the second size missing, a size without its end, and two sizes
    // of 100 with two bytes left.
    const char* cases[] = {"", "02", "021e", "021eff", "0264640000"};
    for (const char* hex : cases) {
        SCOPED_TRACE(hex);
        // Starts with a packet in it to show that a failure empties the list.
        std::vector<ByteBuffer> packets = {Filled(1, 1)};
        EXPECT_FALSE(UnlaceVorbisHeaders(ByteBuffer(hex), packets));
        EXPECT_TRUE(packets.empty());
    }
}

TEST(VorbisHeaderLacingTest, TheEncodersHeadersAreAHeaderSetAndOthersAreNot) {
    VorbisEncoder encoder;
    ASSERT_TRUE(encoder.Init(16000));
    const std::vector<ByteBuffer> headers = encoder.HeaderPackets();
    EXPECT_TRUE(IsVorbisHeaderSet(LaceVorbisHeaders(headers)));

    EXPECT_FALSE(IsVorbisHeaderSet(LaceVorbisHeaders({headers[0], headers[1]})));
    EXPECT_FALSE(IsVorbisHeaderSet(LaceVorbisHeaders({headers[1], headers[0], headers[2]})));
    std::vector<ByteBuffer> damaged = headers;
    // Byte 1 is the first letter of "vorbis", after the packet type.
    damaged[2].SetByte('V', 1);
    EXPECT_FALSE(IsVorbisHeaderSet(LaceVorbisHeaders(damaged)));
    // A setup header that makes the set larger than the cap.
    std::vector<ByteBuffer> huge = headers;
    huge[2].Append(Filled(kMaxVorbisHeaderLength, 0).Data(), kMaxVorbisHeaderLength);
    EXPECT_FALSE(IsVorbisHeaderSet(LaceVorbisHeaders(huge)));
}

}  // namespace
}  // namespace vyra
