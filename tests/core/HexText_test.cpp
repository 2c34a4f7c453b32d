/*
 * Checks the conversion between bytes and hex text in both directions. Encoding gives lowercase,
 * while decoding takes either case, reads a fixed or paired number of characters and reports bad
 * input by an empty buffer or false.
 */
#include "core/HexText.h"

#include <gtest/gtest.h>

#include <string>

namespace vyra {
namespace {

constexpr char kAbcSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

TEST(HexTextTest, HexStringOfBytes) {
    const uint8_t bytes[] = {0x00, 0xab};
    EXPECT_EQ(HexString(bytes, 2), "00ab");
    EXPECT_EQ(HexString(bytes, 0), "");
    // A null pointer is accepted together with length 0.
    EXPECT_EQ(HexString(nullptr, 0), "");
    EXPECT_EQ(HexString(ByteBuffer(bytes, 2)), "00ab");
    EXPECT_EQ(HexString(ByteBuffer()), "");
}

TEST(HexTextTest, HashFromHexReadsFortyCharacters) {
    EXPECT_EQ(HashFromHex(kAbcSha1).ToHexString(), kAbcSha1);
    EXPECT_EQ(HashFromHex("A9993E364706816ABA3E25717850C26C9CD0D89D").ToHexString(), kAbcSha1);
    // Characters after the first 40 are not read.
    EXPECT_EQ(HashFromHex(std::string(kAbcSha1) + "zz").ToHexString(), kAbcSha1);
}

TEST(HexTextTest, HashFromHexRefusesShortOrInvalidText) {
    const std::string full = kAbcSha1;
    // A view one short of 40 must not read the character after its end.
    const ByteBuffer shortView = HashFromHex(std::string_view(full).substr(0, 39));
    EXPECT_EQ(shortView.Length(), 0u);
    EXPECT_EQ(HashFromHex("").Length(), 0u);
    // Covers the first character, the last, and 17, the second digit of byte 8.
    for (const size_t position : {size_t{0}, size_t{17}, size_t{39}}) {
        for (const char bad : {'g', ' ', '\0', 'x'}) {
            std::string text = full;
            // A '\0' inside a std::string keeps its length at 40, so the refusal comes from the
            // character, not from a short text.
            text[position] = bad;
            EXPECT_EQ(HashFromHex(text).Length(), 0u) << position << " " << int{bad};
        }
    }
}

TEST(HexTextTest, DecodeHexPairs) {
    uint8_t out[3] = {};
    // Five characters hold two pairs, 0a and Ff; the 7 has no partner.
    EXPECT_TRUE(DecodeHexPairs("0aFf7", out));  // trailing odd character not read
    EXPECT_EQ(out[0], 0x0a);
    EXPECT_EQ(out[1], 0xff);
    EXPECT_FALSE(DecodeHexPairs("0a-f", out));
    EXPECT_TRUE(DecodeHexPairs("", out));
}

}  // namespace
}  // namespace vyra
