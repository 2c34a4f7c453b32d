/*
 * Checks MD5 digests from three routes, the one-shot Md5Hex, the constructor taking a text and an
 * engine fed in pieces, which must all agree. An engine goes through Update, then Finalize, then
 * HexDigest, and is closed to further input once finalized.
 */
#include "core/Md5.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vyra {
namespace {

struct Vector {
    const char* text;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
constexpr Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The two longest texts matter for block handling: 62 bytes leave no room for the padding in the
// first 64-byte block, and 80 bytes cross into a second one.
TEST(Md5Test, Rfc1321Suite) {
    for (const Vector& v : kRfc1321) {
        EXPECT_EQ(Md5Hex(v.text), v.digest) << v.text;
        EXPECT_EQ(Md5(v.text).HexDigest(), v.digest) << v.text;

        // Byte by byte through both Update forms.
        Md5 engine;
        const std::string text = v.text;
        // For "abc" the bytes go through char, unsigned char and char in turn, all on one running
        // state. The empty text reaches Finalize without an Update.
        for (size_t i = 0; i < text.size(); ++i) {
            if (i % 2 == 0) {
                engine.Update(text.data() + i, 1);
            } else {
                engine.Update(reinterpret_cast<const unsigned char*>(text.data()) + i, 1);
            }
        }
        engine.Finalize();
        EXPECT_EQ(engine.HexDigest(), v.digest) << v.text;
    }
}

TEST(Md5Test, DigestOnlyAfterFinalize) {
    Md5 engine;
    engine.Update("abc", 3);
    EXPECT_EQ(engine.HexDigest(), "");
    engine.Finalize();
    const std::string digest = engine.HexDigest();
    EXPECT_EQ(digest, "900150983cd24fb0d6963f7d28e17f72");
    // Both calls must be without effect, or the digest would no longer be that of "abc".
    engine.Update("more", 4);
    engine.Finalize();
    EXPECT_EQ(engine.HexDigest(), digest);

    std::ostringstream out;
    out << engine;
    EXPECT_EQ(out.str(), digest);
}

}  // namespace
}  // namespace vyra
