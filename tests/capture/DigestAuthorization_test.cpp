/*
 * Checks how a camera's Digest challenge is read from a 401 reply and how the matching
 * Authorization line is built from it. The fixed-value tests compare whole hashes and whole header
 * lines, so a change in quoting, parameter order or blanks fails them. The random client nonce has
 * no fixed value, so it is checked only for its form and its variety.
 */
#include "capture/DigestAuthorization.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/Md5.h"

namespace vyra {
namespace {

// RFC 2617 section 3.5.
TEST(DigestAuthorizationTest, Rfc2617Example) {
    DigestChallenge challenge;
    challenge.realm = "testrealm@host.com";
    challenge.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    challenge.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
    // The server offers two protections in one list; the answer picks auth and writes it without
    // quotes.
    challenge.qop = "auth,auth-int";
    EXPECT_EQ("6629fae49393a05397450978507c4ef1",
              DigestResponse("Mufasa", "Circle Of Life", challenge, "GET", "/dir/index.html",
                             "00000001", "0a4f113b"));
    // Here the count goes in as the number 1 and is written as the eight digits 00000001, so the
    // hash equals the one above.
    EXPECT_EQ(
        "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
        "response=\"6629fae49393a05397450978507c4ef1\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, "
        "cnonce=\"0a4f113b\"\r\n",
        DigestAuthorizationLine("Mufasa", "Circle Of Life", challenge, "/dir/index.html", 1,
                                "0a4f113b"));
}

TEST(DigestAuthorizationTest, WithoutQopTheResponseCoversHa1NonceAndHa2Only) {
    DigestChallenge challenge;
    challenge.realm = "cam";
    challenge.nonce = "abc";
    // With no qop the hashed text is just ha1:abc:ha2. The count and client nonce passed below,
    // 00000001 or 7 and x, must not change the result.
    const std::string ha1 = Md5Hex("admin:cam:pw");
    const std::string ha2 = Md5Hex("GET:/video.mjpg");
    const std::string expected = Md5Hex(ha1 + ":abc:" + ha2);
    EXPECT_EQ(expected,
              DigestResponse("admin", "pw", challenge, "GET", "/video.mjpg", "00000001", "x"));
    // Ends in ", " before the line end; no opaque, qop, nc or cnonce.
    EXPECT_EQ(
        "Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"abc\", "
        "uri=\"/video.mjpg\", response=\"" +
            expected + "\", \r\n",
        DigestAuthorizationLine("admin", "pw", challenge, "/video.mjpg", 7, "x"));
}

TEST(DigestAuthorizationTest, ReadsChallengesTheWayCamerasWriteThem) {
    struct Case {
        const char* header;
        // Filled below in the order nonce, opaque, realm, qop; a parameter that is not found is
        // expected as an empty string.
        DigestChallenge expected;
    };
    const Case cases[] = {
        // lighttpd 1.4
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Camera\", "
         "charset=\"UTF-8\", algorithm=MD5, nonce=\"6b265152:a4e3\", qop=\"auth\"\r\n"
         "Content-Length: 347\r\n\r\n",
         {"6b265152:a4e3", "", "Camera", "auth"}},
        // Any case; opaque; the challenge ends at its line.
        {"HTTP/1.0 401 x\nwww-authenticate: DIGEST Realm=\"r\", NONCE=\"n\", Opaque=\"o\"\n"
         "X: nonce=\"late\" qop=\"late\"\n\n",
         {"n", "o", "r", ""}},
        // A parameter right after a comma (no blank) is not found; an
        // unclosed quote runs to the end of the line.
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: Digest realm=\"r\",nonce=\"n\", qop=\"auth\r\n\r\n",
         {"", "", "r", "auth"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::optional<DigestChallenge> parsed = ParseDigestChallenge(c.header);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(c.expected.nonce, parsed->nonce);
        EXPECT_EQ(c.expected.opaque, parsed->opaque);
        EXPECT_EQ(c.expected.realm, parsed->realm);
        EXPECT_EQ(c.expected.qop, parsed->qop);
    }
    // A Basic challenge has a realm too, but it gives no value at all rather than a half-filled
    // challenge.
    EXPECT_FALSE(ParseDigestChallenge("HTTP/1.1 401 x\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"));
}

TEST(DigestAuthorizationTest, CountsAndClientNonces) {
    EXPECT_EQ("00000001", FormatNonceCount(1));
    EXPECT_EQ("0000abcd", FormatNonceCount(0xabcd));
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const std::string cnonce = NewDigestCnonce();
        EXPECT_EQ(8u, cnonce.size());
        EXPECT_EQ(std::string::npos, cnonce.find_first_not_of("0123456789abcdef"));
        seen.insert(cnonce);
    }
    // Sixteen draws must give at least 13 different values, which leaves room for a chance repeat
    // but not for a constant.
    EXPECT_GT(seen.size(), 12u);
}

}  // namespace
}  // namespace vyra
