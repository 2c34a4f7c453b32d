/*
 * Checks Base64 encoding and decoding with fixed pairs of bytes and text, and with input that is
 * empty, has a negative length or breaks off early.
 */
#include "core/Base64Codec.h"

#include <gtest/gtest.h>

#include <string>

namespace vyra {
namespace {

std::string Encode(const std::string& bytes) {
    return Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<int>(bytes.size()));
}

TEST(Base64CodecTest, Rfc4648Vectors) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64CodecTest, BinaryBytesAndCredentials) {
    // The length 5 is needed because the first byte is zero; without it the string would end there
    // and be empty.
    const std::string bytes("\x00\xff\xfe\x80\x7f", 5);
    EXPECT_EQ(Encode(bytes), "AP/+gH8=");
    EXPECT_EQ(Base64Decode("AP/+gH8="), bytes);
    EXPECT_EQ(Encode("admin:secret"), "YWUkaM59x0YpbvG0");
    EXPECT_EQ(Base64Encode(nullptr, 0), "");
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("x"), -1), "");
}

TEST(Base64CodecTest, DecodingStopsAtPaddingOrForeignCharacter) {
    // Decoding ends at the line break but keeps what came before, so Base64 wrapped over several
    // lines yields just its first line.
    EXPECT_EQ(Base64Decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(Base64Decode("Zm9v=YmFy"), "foo");
    EXPECT_EQ(Base64Decode("Zm9vY"), "foo");  // a lone final character carries no byte
    EXPECT_EQ(Base64Decode("*Zm9v"), "");
}

}  // namespace
}  // namespace vyra
