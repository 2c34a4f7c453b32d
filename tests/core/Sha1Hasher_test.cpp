/*
 * Checks SHA-1 hashing through the one-shot helpers and through a Sha1Hasher fed in pieces or from
 * a file. The order exercised is Update or HashFile, then Final, then GetHash or ReportHash, with
 * Reset before the object takes a new message. Expected values are fixed digests or the output of
 * the sha1sum tool, compared as hex text.
 */
#include "core/Sha1Hasher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/HexText.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

constexpr char kAbcSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

std::string DigestHex(const std::string& text) {
    uint8_t digest[Sha1Hasher::kDigestSize];
    Sha1Digest(digest, text.data(), static_cast<int>(text.size()));
    return HexString(digest, sizeof digest);
}

std::string HasherHex(const Sha1Hasher& hasher) {
    uint8_t digest[Sha1Hasher::kDigestSize];
    // The hasher must already have had Final called on it.
    EXPECT_TRUE(hasher.GetHash(digest));
    return HexString(digest, sizeof digest);
}

TEST(Sha1HasherTest, PublishedVectors) {
    EXPECT_EQ(DigestHex("abc"), kAbcSha1);
    EXPECT_EQ(DigestHex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(DigestHex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

    // One million "a", fed in uneven pieces.
    const std::string piece(999, 'a');
    Sha1Hasher hasher;
    size_t fed = 0;
    while (fed < 1000000) {
        // 999 is not a multiple of SHA-1's 64-byte block, so the pieces straddle blocks. After
        // 1001 pieces 999,999 bytes are fed, and the last Update carries a single byte.
        const size_t length = std::min(piece.size(), 1000000 - fed);
        hasher.Update(piece.data(), static_cast<unsigned>(length));
        fed += length;
    }
    hasher.Final();
    EXPECT_EQ(HasherHex(hasher), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1HasherTest, DigestWithIntHashesLittleEndianValueFirst) {
    uint8_t withInt[Sha1Hasher::kDigestSize];
    Sha1DigestWithInt(withInt, nullptr, 0, 1);
    // The explicit length 4 keeps the zero bytes, which would otherwise end the string after its
    // first byte.
    EXPECT_EQ(HexString(withInt, sizeof withInt), DigestHex(std::string("\x01\0\0\0", 4)));

    Sha1DigestWithInt(withInt, "abc", 3, -2);
    // -2 is fe ff ff ff in little-endian two's complement. The literal is split because "\xffabc"
    // would be read as one long hex escape.
    EXPECT_EQ(HexString(withInt, sizeof withInt), DigestHex(std::string("\xfe\xff\xff\xff"
                                                                        "abc",
                                                                        7)));
}

TEST(Sha1HasherTest, OneDigestPerReset) {
    Sha1Hasher hasher;
    hasher.Update("abc", 3);
    hasher.Final();
    // Without Reset the finished digest stays as it is.
    hasher.Update("more", 4);
    hasher.Final();
    EXPECT_EQ(HasherHex(hasher), kAbcSha1);

    hasher.Reset();
    hasher.Update("ab", 2);
    hasher.Update("c", 1);
    hasher.Final();
    EXPECT_EQ(HasherHex(hasher), kAbcSha1);
    // A null destination is refused even though a finished digest is available.
    EXPECT_FALSE(hasher.GetHash(nullptr));
}

TEST(Sha1HasherTest, ReportHashFormats) {
    Sha1Hasher hasher;
    hasher.Update("abc", 3);
    hasher.Final();
    const struct {
        int format;
        const char* text;
    } cases[] = {
        {0, "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D"},
        {1, "169 153 62 54 71 6 129 106 186 62 37 113 120 80 194 108 156 208 216 157"},
        {2, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_TRUE(hasher.ReportHash(text, c.format));
        EXPECT_EQ(text, c.text);

        // The size includes the terminating zero: format 2 needs 40 + 1 = 41 bytes, format 0 needs
        // 40 digits + 19 spaces + 1 = 60. The four extra '#' bytes reveal a write past the stated
        // size.
        const size_t needed = std::strlen(c.text) + 1;
        std::vector<char> out(needed + 4, '#');
        EXPECT_TRUE(hasher.ReportHash(out.data(), needed, c.format));
        EXPECT_STREQ(out.data(), c.text);
        EXPECT_EQ(out[needed], '#');

        // One byte too small: false and nothing written.
        std::vector<char> small(needed + 4, '#');
        EXPECT_FALSE(hasher.ReportHash(small.data(), needed - 1, c.format)) << c.format;
        EXPECT_EQ(std::string(small.begin(), small.end()), std::string(needed + 4, '#'));
    }

    char out[100] = "unchanged";
    // 3 and -1 lie just outside the accepted formats 0 to 2.
    EXPECT_FALSE(hasher.ReportHash(out, sizeof out, 3));
    EXPECT_FALSE(hasher.ReportHash(out, sizeof out, -1));
    EXPECT_STREQ(out, "unchanged");
    EXPECT_FALSE(hasher.ReportHash(nullptr, 100, 0));
    std::string text = "unchanged";
    EXPECT_FALSE(hasher.ReportHash(text, 3));
    EXPECT_EQ(text, "unchanged");
}

class Sha1HashFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = m_temp.Path();
        // A fatal failure in SetUp keeps the test body from running with an empty folder path.
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override {}

    test::TempFolder m_temp{"sha1"};
    std::filesystem::path m_dir;
};

std::string Sha1sumOf(const std::filesystem::path& path) {
    const std::string output = test::RunCommand("sha1sum '" + path.string() + "'").output;
    return output.size() >= 40 ? output.substr(0, 40) : std::string();
}

TEST_F(Sha1HashFileTest, AgreesWithSha1sumAroundPieceBoundaries) {
    // The fixed seed gives the same file contents on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const size_t size :
         {size_t{0}, size_t{524799}, size_t{524800}, size_t{524801}, size_t{1049600}}) {
        std::string content(size, '\0');
        for (char& c : content) c = static_cast<char>(random());
        const auto path = m_dir / ("file-" + std::to_string(size));
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before HashFile opens it.
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(size));

        Sha1Hasher hasher;
        ASSERT_TRUE(hasher.HashFile(path.c_str())) << size;
        hasher.Final();
        const std::string expected = Sha1sumOf(path);
        // Sha1sumOf returns an empty string when the output is under 40 characters, so a tool that
        // failed is told apart from a wrong digest.
        ASSERT_EQ(expected.size(), 40u) << "sha1sum did not run";
        EXPECT_EQ(HasherHex(hasher), expected) << size;
        EXPECT_EQ(DigestHex(content), expected) << size;
    }
}

TEST_F(Sha1HashFileTest, RefusesMissingFileAndNullPath) {
    Sha1Hasher hasher;
    EXPECT_FALSE(hasher.HashFile(nullptr));
    EXPECT_FALSE(hasher.HashFile((m_dir / "missing").c_str()));
}

}  // namespace
}  // namespace vyra
