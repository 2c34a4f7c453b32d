// The MJPEG reader's response parser on arbitrary bytes, cut into chunks
// whose sizes come from the input's first bytes. Checks that the buffer
// stays within its caps, that every image runs from a start marker to an
// end marker, and that the outcome (status, header, images, the end of the
// response) is the same however the bytes are cut. A 401 header also goes
// through the Digest challenge reader, as the reader would.
//
// Input: byte 0 = n (mod 16) chunk-size bytes follow, each a chunk length of
// 1..256; the rest is the response, fed in those lengths in turn (one chunk
// of everything when n is 0).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzChunks.h"
#include "capture/DigestAuthorization.h"
#include "capture/MJPEGResponseParser.h"

namespace {

using vyra::MJPEGResponseParser;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Outcome {
    int header = -1;  // HeaderResult, -1 while none
    int status = 0;
    std::string headerText;
    int32_t contentLength = 0;
    std::vector<std::string> images;
    bool noJpegData = false;
    bool operator==(const Outcome&) const = default;
};

// Feeds the response like the reader does and stops where the reader would
// end the connection.
Outcome Parse(const uint8_t* data, size_t size, const std::vector<size_t>& chunks) {
    MJPEGResponseParser parser;
    Outcome outcome;
    size_t offset = 0;
    size_t next = 0;
    while (offset < size) {
        size_t length = chunks.empty() ? size - offset : chunks[next++ % chunks.size()];
        if (length > size - offset)
            length = size - offset;
        parser.Append(data + offset, length);
        offset += length;
        Check(parser.BufferedLength() <= MJPEGResponseParser::kMaxImageBytes + length);
        if (!parser.IsHeaderParsed()) {
            const MJPEGResponseParser::HeaderResult result = parser.ParseHeader();
            if (result == MJPEGResponseParser::HeaderResult::kNeedMore) {
                Check(parser.BufferedLength() < MJPEGResponseParser::kMaxHeaderBytes);
                continue;
            }
            outcome.header = static_cast<int>(result);
            outcome.status = parser.Status();
            if (result == MJPEGResponseParser::HeaderResult::kStatus)
                return outcome;
            Check(outcome.status == 200 || outcome.status == 401);
            outcome.headerText = parser.HeaderText();
            Check(outcome.headerText.size() <= MJPEGResponseParser::kExaminedHeaderBytes);
            outcome.contentLength = parser.ContentLength();
            Check(outcome.contentLength >= 0);
            if (outcome.status == 401) {
                vyra::ParseDigestChallenge(outcome.headerText);
                return outcome;
            }
        }
        for (;;) {
            vyra::ByteBuffer image;
            const MJPEGResponseParser::ImageResult result = parser.NextImage(&image);
            if (result == MJPEGResponseParser::ImageResult::kNoJpegData) {
                outcome.noJpegData = true;
                return outcome;
            }
            if (result == MJPEGResponseParser::ImageResult::kNeedMore)
                break;
            const uint8_t* bytes = image.Data();
            const uint32_t n = image.Length();
            Check(n >= 4 && n <= MJPEGResponseParser::kMaxImageBytes);
            Check(bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[n - 2] == 0xFF &&
                  bytes[n - 1] == 0xD9);
            outcome.images.emplace_back(reinterpret_cast<const char*>(bytes), n);
        }
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<vyra::fuzz::ChunkedInput> input = vyra::fuzz::SplitChunkedInput(data, size);
    if (!input)
        return 0;
    const uint8_t* response = input->stream;
    const size_t length = input->length;
    const std::vector<size_t>& chunks = input->chunks;
    Check(Parse(response, length, chunks) == Parse(response, length, {}));
    return 0;
}
