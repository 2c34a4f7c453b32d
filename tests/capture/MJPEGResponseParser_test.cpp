/*
 * Checks that a camera's HTTP reply is split into a status, a header and JPEG images however the
 * network cuts the bytes. FeedInPieces plays the reader: it appends a piece, parses the header
 * until that is settled, then takes images until the parser wants more or gives up. The remaining
 * tests call the parser directly to pin its limits, such as the header size, the window in which
 * an image must start and the largest image. ParseHeader has to report kHeader before NextImage is
 * called.
 */
#include "capture/MJPEGResponseParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyra {
namespace {

using Header = MJPEGResponseParser::HeaderResult;
using Image = MJPEGResponseParser::ImageResult;

// A tiny "JPEG": start marker, a body that holds FF bytes but no end pair,
// end marker.
std::string FakeJpeg(char fill) {
    // The lengths are passed because the body holds a zero byte, where a plain C string would
    // stop. The body also holds a second FF D8 pair, which must not start a new image. The result
    // is 4 + 5 + 5 + 2 = 16 bytes.
    return std::string("\xff\xd8\xff\xe0", 4) + std::string(5, fill) +
           std::string("\xff\x00\xff\xff\xd8", 5) + std::string("\xff\xd9", 2);
}

std::string Part(const std::string& jpeg) {
    return "--ffmpeg\r\nContent-Type: image/jpeg\r\nContent-Length: " +
           std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
}

struct Outcome {
    // Holds the last ParseHeader result. The status stays 0 while the parser still waits for
    // bytes, and is -1 when the status line is unreadable.
    Header header = Header::kNeedMore;
    int status = 0;
    std::string headerText;
    std::vector<std::string> images;
    bool noJpegData = false;
};

// Feeds bytes in the given pieces, examining after each like the reader.
Outcome FeedInPieces(const std::string& bytes, const std::vector<size_t>& cuts) {
    MJPEGResponseParser parser;
    Outcome outcome;
    size_t from = 0;
    // The cuts are offsets into the bytes and must ascend within their length, since end - from is
    // unsigned and would wrap. A cut at 3 in 10 bytes gives the pieces 0 to 3 and 3 to 10.
    std::vector<size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (const size_t end : ends) {
        parser.Append(reinterpret_cast<const uint8_t*>(bytes.data()) + from, end - from);
        from = end;
        if (!parser.IsHeaderParsed()) {
            outcome.header = parser.ParseHeader();
            if (outcome.header == Header::kStatus) {
                outcome.status = parser.Status();
                return outcome;
            }
            if (outcome.header != Header::kHeader)
                continue;
            // From here the same piece goes on to the image loop, because body bytes may have
            // arrived together with the end of the header.
            outcome.status = parser.Status();
            outcome.headerText = parser.HeaderText();
        }
        // One piece can complete several images, so they are taken until the parser asks for more.
        for (;;) {
            ByteBuffer image;
            const Image result = parser.NextImage(&image);
            if (result == Image::kNoJpegData) {
                outcome.noJpegData = true;
                return outcome;
            }
            if (result != Image::kImage)
                break;
            outcome.images.emplace_back(reinterpret_cast<const char*>(image.Data()),
                                        image.Length());
        }
    }
    return outcome;
}

TEST(MJPEGResponseParserTest, SameResultWhereverTheBytesAreCut) {
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n";
    const std::vector<std::string> jpegs = {FakeJpeg('a'), FakeJpeg('b'), FakeJpeg('c')};
    std::string stream = header;
    for (const std::string& jpeg : jpegs) stream += Part(jpeg);

    const Outcome whole = FeedInPieces(stream, {});
    EXPECT_EQ(Header::kHeader, whole.header);
    EXPECT_EQ(200, whole.status);
    EXPECT_EQ(header, whole.headerText);
    EXPECT_EQ(jpegs, whole.images);
    // Tries each two-piece split, so a cut also falls inside the blank line that ends the header
    // and between the two bytes of a marker.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        const Outcome split = FeedInPieces(stream, {cut});
        ASSERT_EQ(jpegs, split.images) << "cut at " << cut;
        ASSERT_EQ(header, split.headerText) << "cut at " << cut;
    }
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < stream.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(jpegs, FeedInPieces(stream, everyByte).images);
}

TEST(MJPEGResponseParserTest, StatusLines) {
    struct Case {
        std::string bytes;
        Header header;
        int status;
    };
    // An error such as 404 is settled by its status line alone, while a 200 waits for the whole
    // header. The complete 401 below comes back as kHeader, which keeps its header text available
    // for reading the challenge.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\n", Header::kStatus, 404},
        {"HTTP/1.0 500 Oops\n", Header::kStatus, 500},
        {"garbage\r\n", Header::kStatus, -1},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", Header::kNeedMore, 0},
        // A status line split across reads waits while it is short...
        {"HTTP/1.1 2", Header::kNeedMore, 0},
        {std::string(1022, 'x'), Header::kNeedMore, 0},
        // ...and is unreadable from 1023 bytes on.
        {std::string(1023, 'x'), Header::kStatus, -1},
        // A line end past that window counts as none, even in one read.
        {"HTTP/1.1 200 " + std::string(1100, 'x') + "\r\n\r\n", Header::kStatus, -1},
        // Only LF line ends, or "\r\n\r\n" after a bare LF line.
        {"HTTP/1.1 401 No\nA: b\n\n", Header::kHeader, 401},
        {"HTTP/1.1 200 OK\nA: b\r\n\r\n", Header::kHeader, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        const Outcome outcome = FeedInPieces(c.bytes, {});
        EXPECT_EQ(c.header, outcome.header);
        EXPECT_EQ(c.status, outcome.status);
    }
    // The number is read after the version and its blank, and text before them is skipped. Without
    // that blank the result is -1; with the blank but no digits it is 0.
    EXPECT_EQ(200, ParseHttpStatus("HTTP/1.1 200 OK"));
    EXPECT_EQ(-1, ParseHttpStatus("HTTP/1.1"));
    EXPECT_EQ(20, ParseHttpStatus("xx HTTP/1.0 20"));
    EXPECT_EQ(0, ParseHttpStatus("HTTP/1.1 abc"));
    // "HTTP/1.1 " is looked for first, wherever it is.
    EXPECT_EQ(200, ParseHttpStatus("HTTP/1.0 401 HTTP/1.1 200"));
}

TEST(MJPEGResponseParserTest, HeaderMustEndWithin64KiB) {
    const std::string start = "HTTP/1.1 200 OK\r\nX: ";
    std::string fits = start +
                       std::string(MJPEGResponseParser::kMaxHeaderBytes - start.size() - 4, 'a') +
                       "\r\n\r\n";
    ASSERT_EQ(65536u, fits.size());
    const Outcome accepted = FeedInPieces(fits, {1000, 40000});
    EXPECT_EQ(Header::kHeader, accepted.header);
    EXPECT_EQ(MJPEGResponseParser::kExaminedHeaderBytes, accepted.headerText.size());

    std::string over = fits;
    // One more filler byte makes 65,537, which is refused even though the header is complete, in
    // one read or in two.
    over.insert(over.size() - 4, "a");
    for (const std::vector<size_t>& cuts : {std::vector<size_t>{}, std::vector<size_t>{30000}}) {
        const Outcome refused = FeedInPieces(over, cuts);
        EXPECT_EQ(Header::kStatus, refused.header);
        EXPECT_EQ(-1, refused.status);
    }
}

TEST(MJPEGResponseParserTest, NoJpegDataRules) {
    MJPEGResponseParser parser;
    auto feed = [&parser](const std::string& bytes) {
        parser.Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    // A body of 1,023 bytes without an image start waits; 1,024 bytes give up.
    feed("HTTP/1.1 200 OK\r\n\r\n" + std::string(1023, 'x'));
    ASSERT_EQ(Header::kHeader, parser.ParseHeader());
    EXPECT_EQ(MJPEGResponseParser::kNoContentLength, parser.ContentLength());
    EXPECT_EQ(Image::kNeedMore, parser.NextImage(nullptr));
    feed("x");
    EXPECT_EQ(Image::kNoJpegData, parser.NextImage(nullptr));

    // A short body of its full content length has no image at all.
    parser.Reset();
    // Byte 300 settles the matter long before a window of 1,024 bytes is full.
    feed("HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n" + std::string(299, 'x'));
    ASSERT_EQ(Header::kHeader, parser.ParseHeader());
    EXPECT_EQ(300, parser.ContentLength());
    EXPECT_EQ(Image::kNeedMore, parser.NextImage(nullptr));
    feed("x");
    EXPECT_EQ(Image::kNoJpegData, parser.NextImage(nullptr));

    // An image start past the window counts as none, even in one read.
    parser.Reset();
    feed("HTTP/1.1 200 OK\r\n\r\n" + std::string(1100, 'x') + FakeJpeg('d'));
    ASSERT_EQ(Header::kHeader, parser.ParseHeader());
    EXPECT_EQ(Image::kNoJpegData, parser.NextImage(nullptr));

    // An image that never ends may grow to 4 MiB.
    parser.Reset();
    feed("HTTP/1.1 200 OK\r\n\r\n\xff\xd8");
    ASSERT_EQ(Header::kHeader, parser.ParseHeader());
    const std::string block(65536, 'j');
    // The start marker already takes up room, so 63 blocks of 64 KiB still fit and the 64th, fed
    // after the loop, goes over the limit.
    while (parser.BufferedLength() + block.size() <= MJPEGResponseParser::kMaxImageBytes) {
        feed(block);
        ASSERT_EQ(Image::kNeedMore, parser.NextImage(nullptr));
    }
    feed(block);
    EXPECT_EQ(Image::kNoJpegData, parser.NextImage(nullptr));
}

TEST(MJPEGResponseParserTest, ImagesAreTakenInOrderAndTheRestStays) {
    MJPEGResponseParser parser;
    // The body is 16 + 4 + 16 + 4 = 40 bytes, more than the 27 announced. The second image ends at
    // byte 36 and must still be delivered, so the stated length does not cut images off.
    const std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\n" + FakeJpeg('a') +
                              "junk" + FakeJpeg('b') + std::string("\xff\xd8zz", 4);
    parser.Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(Header::kHeader, parser.ParseHeader());
    EXPECT_EQ(27, parser.ContentLength());
    ByteBuffer image;
    ASSERT_EQ(Image::kImage, parser.NextImage(&image));
    EXPECT_EQ(FakeJpeg('a'),
              std::string(reinterpret_cast<const char*>(image.Data()), image.Length()));
    ASSERT_EQ(Image::kImage, parser.NextImage(nullptr));  // dropped unseen
    EXPECT_EQ(Image::kNeedMore, parser.NextImage(&image));
    // What stays is the FF D8 start of an unfinished image and its two bytes; the junk between the
    // images is gone.
    EXPECT_EQ(4u, parser.BufferedLength());
}

}  // namespace
}  // namespace vyra
