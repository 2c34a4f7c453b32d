/*
 * Checks how one multipart audio part is cut from a receive buffer and turned into float samples.
 * A counting payload is wrapped in a part header and handed to TakePart, and the resulting pieces
 * are compared with values computed separately from the same bytes. The other tests cover the two
 * outcomes without samples: a part that has not fully arrived, and a header whose length cannot be
 * used.
 */
#include "capture/CameraAudioPartParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyra {
namespace {

// Payload bytes 0, 1, 2, ... so every piece shows where it was cut from.
std::string Counting(size_t length) {
    std::string bytes(length, '\0');
    // The cast keeps the low byte, giving 3, 10, 17 and so on. As 7 is odd, values repeat only
    // after 256 bytes, so a cut misplaced by less than that shows up.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// What a piece of the counting payload starting at offset should hold.
std::vector<float> Expected(const std::string& payload, size_t offset, size_t length) {
    std::vector<float> values;
    // Samples are little-endian pairs: bytes 3 and 10 make 0x0A03 = 2563, or about 0.078 after
    // scaling. The bound leaves out an odd last byte.
    for (size_t i = offset; i + 1 < offset + length; i += 2) {
        const auto sample = static_cast<int16_t>(static_cast<uint8_t>(payload[i]) |
                                                 (static_cast<uint8_t>(payload[i + 1]) << 8));
        values.push_back(static_cast<float>(sample) / 32768.0f);
    }
    return values;
}

std::vector<float> Floats(const AudioSample& sample) {
    const auto* data = reinterpret_cast<const float*>(sample.Data().Data());
    return std::vector<float>(data, data + sample.Data().Length() / 4);
}

TEST(CameraAudioPartParserTest, PiecesOfEachFamily) {
    struct Case {
        CameraAudioKind kind;
        const char* lengthLine;
        size_t partLength;
        size_t pieces;
        size_t pieceLength;
    };
    // The boundary for plain PCM lies between 370 and 371: the first stays whole, the second is
    // halved to 185 and rounded down to 184. A payload without one whole sample still counts as a
    // part but gives no pieces.
    const Case cases[] = {
        // 2048 bytes after the 28-byte prefix: two of 1024.
        {CameraAudioKind::kCgiPcm, "Content-Length: ", 2076, 2, 1024},
        // 1000 bytes: three of 333, each rounded down to whole samples.
        {CameraAudioKind::kPlainPcm, "CONTENT-length: ", 1000, 3, 332},
        {CameraAudioKind::kPlainPcm, "content-length: ", 370, 1, 370},
        {CameraAudioKind::kPlainPcm, "Content-Length: ", 371, 2, 184},
        {CameraAudioKind::kCgiPcm, "Content-Length: ", 28, 0, 0},
        {CameraAudioKind::kPlainPcm, "Content-Length: ", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partLength);
        const std::string part = Counting(c.partLength);
        const std::string bytes = "\r\n--audio\r\nContent-Type: audio/pcm\r\n" +
                                  std::string(c.lengthLine) + std::to_string(c.partLength) +
                                  "\r\n\r\n" + part;
        // A second part behind the first is left for the next call.
        ByteBuffer buffer(bytes.data(), static_cast<unsigned>(bytes.size()));
        buffer.Append("\r\n--audio\r\n", 11);
        std::vector<AudioSample> pieces;
        ASSERT_EQ(CameraAudioPartParser::Result::kPart,
                  CameraAudioPartParser::TakePart(buffer, c.kind, pieces));
        EXPECT_EQ(11u, buffer.Length());
        ASSERT_EQ(c.pieces, pieces.size());
        const size_t prefix = c.kind == CameraAudioKind::kCgiPcm ? 28 : 0;
        const std::string payload = part.substr(prefix);
        for (size_t j = 0; j < pieces.size(); ++j) {
            EXPECT_EQ(8000, pieces[j].SampleRate());
            EXPECT_EQ(c.pieceLength / 2, pieces[j].Data().Length() / 4);
            // Pieces follow each other without gaps, so leftovers fall at the end: of 1000 bytes,
            // three pieces cover 996 and the last four are dropped.
            EXPECT_EQ(Expected(payload, j * c.pieceLength, c.pieceLength), Floats(pieces[j]))
                << "piece " << j;
        }
    }
}

TEST(CameraAudioPartParserTest, IncompletePartsWait) {
    const std::string whole = "--a\r\nContent-Length: 8\r\n\r\n12345678";
    // The cuts run from an empty buffer to one byte short of the whole. The length must stay
    // unchanged, because later bytes are appended to what is already there.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        ByteBuffer buffer(whole.data(), static_cast<unsigned>(cut));
        std::vector<AudioSample> pieces;
        EXPECT_EQ(CameraAudioPartParser::Result::kNeedMore,
                  CameraAudioPartParser::TakePart(buffer, CameraAudioKind::kPlainPcm, pieces))
            << cut;
        EXPECT_EQ(cut, buffer.Length());
    }
}

TEST(CameraAudioPartParserTest, UnusableLengthsTakeTheMissingLengthPath) {
    struct Case {
        CameraAudioKind kind;
        std::string header;
    };
    // For the CGI kind 27 is too short, as the 28-byte prefix alone needs more; 28 is accepted
    // above with no pieces.
    const Case cases[] = {
        {CameraAudioKind::kPlainPcm, "--a\r\nContent-Type: audio/pcm\r\n\r\n"},
        {CameraAudioKind::kPlainPcm, "--a\r\nContent-Length: x\r\n\r\n"},
        {CameraAudioKind::kPlainPcm, "--a\r\nContent-Length: 1048577\r\n\r\n"},
        {CameraAudioKind::kPlainPcm, "--a\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
        {CameraAudioKind::kCgiPcm, "--a\r\nContent-Length: 27\r\n\r\n"},
        // A part header that does not end within 1024 bytes.
        {CameraAudioKind::kPlainPcm, "--a\r\nX: " + std::string(1100, 'x')},
        // The length past the first 1023 bytes is not looked at.
        {CameraAudioKind::kPlainPcm,
         "--a\r\nX: " + std::string(1010, 'x') + "\r\nContent-Length: 2\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.substr(0, 60));
        ByteBuffer buffer(c.header.data(), static_cast<unsigned>(c.header.size()));
        std::vector<AudioSample> pieces;
        EXPECT_EQ(CameraAudioPartParser::Result::kNoContentLength,
                  CameraAudioPartParser::TakePart(buffer, c.kind, pieces));
        EXPECT_TRUE(pieces.empty());
    }
    // This is the largest accepted length; one more is refused in the table above.
    EXPECT_EQ(1048576, CameraAudioPartParser::ParseContentLength("content-length: 1048576\r\n"));
}

}  // namespace
}  // namespace vyra
