// The camera-audio reader's multipart part parser on arbitrary bytes, cut
// into chunks whose sizes come from the input's first bytes. Checks that
// the buffer stays within one part (its header window plus the longest
// part) and one chunk, that every piece is whole samples within the family's
// piece limit, and that the outcome (the pieces, a missing length) is the
// same however the bytes are cut.
//
// Input: byte 0 = n (mod 16) chunk-size bytes follow, each a chunk length of
// 1..256; then one byte whose low bit picks the family (with or without
// the 28-byte prefix); the rest is the body after the response header.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzChunks.h"
#include "capture/CameraAudioPartParser.h"

namespace {

using vyra::CameraAudioKind;
using vyra::CameraAudioPartParser;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Outcome {
    std::vector<std::string> pieces;
    bool noContentLength = false;
    bool operator==(const Outcome&) const = default;
};

Outcome Parse(CameraAudioKind kind, const uint8_t* data, size_t size,
              const std::vector<size_t>& chunks) {
    Outcome outcome;
    vyra::ByteBuffer buffer;
    const uint32_t limit = kind == CameraAudioKind::kCgiPcm
                               ? CameraAudioPartParser::kCgiPieceBytes
                               : CameraAudioPartParser::kPlainPieceBytes;
    size_t offset = 0;
    size_t next = 0;
    while (offset < size) {
        size_t length = chunks.empty() ? size - offset : chunks[next++ % chunks.size()];
        if (length > size - offset)
            length = size - offset;
        buffer.Append(data + offset, static_cast<unsigned>(length));
        offset += length;
        for (;;) {
            std::vector<vyra::AudioSample> pieces;
            const CameraAudioPartParser::Result result =
                CameraAudioPartParser::TakePart(buffer, kind, pieces);
            if (result == CameraAudioPartParser::Result::kNoContentLength) {
                outcome.noContentLength = true;
                return outcome;
            }
            for (const vyra::AudioSample& piece : pieces) {
                const uint32_t floatBytes = piece.Data().Length();
                Check(floatBytes > 0 && floatBytes % 4 == 0 && floatBytes / 2 <= limit);
                outcome.pieces.emplace_back(reinterpret_cast<const char*>(piece.Data().Data()),
                                            floatBytes);
            }
            if (result == CameraAudioPartParser::Result::kNeedMore)
                break;
        }
        Check(buffer.Length() < CameraAudioPartParser::kMaxPartHeaderBytes +
                                    CameraAudioPartParser::kMaxPartLength + length);
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<vyra::fuzz::ChunkedInput> input = vyra::fuzz::SplitChunkedInput(data, size);
    if (!input || input->length == 0)
        return 0;
    const CameraAudioKind kind =
        (input->stream[0] & 1) != 0 ? CameraAudioKind::kCgiPcm : CameraAudioKind::kPlainPcm;
    const uint8_t* body = input->stream + 1;
    const size_t length = input->length - 1;
    Check(Parse(kind, body, length, input->chunks) == Parse(kind, body, length, {}));
    return 0;
}
