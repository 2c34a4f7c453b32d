/*
 * Cuts one multipart part at a time from the front of a receive buffer and turns its PCM payload
 * into equal audio pieces. TakePart finds the end of the part's header, reads the content length
 * from it and waits until the whole part is buffered. Bytes are removed only when a part is
 * complete; the other results leave the buffer untouched for the caller.
 */
#include "capture/CameraAudioPartParser.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "capture/HttpRequest.h"

namespace vyra {

namespace {

// 8 kHz mono 16-bit PCM in host order, 12 = signed integer, packed.
AudioSample PcmPiece(const uint8_t* data, uint32_t length) {
    AudioSample sample(data, length, AudioSample::kKindPcm, 8000, 1, 16, 1, 12, 2, 2);
    sample.ToMonoFloat();
    return sample;
}

}  // namespace

std::optional<int64_t> CameraAudioPartParser::ParseContentLength(std::string_view header) {
    const std::string examined(header.substr(0, kExaminedHeaderBytes));
    static constexpr std::string_view kName = "content-length: ";
    const size_t found = FindIgnoringCase(examined, std::string(kName));
    if (found == std::string::npos)
        return std::nullopt;
    size_t position = found + kName.size();
    // At least one digit must follow directly, so an empty or negative value counts as no length.
    if (position >= examined.size() ||
        !std::isdigit(static_cast<unsigned char>(examined[position])))
        return std::nullopt;
    int64_t length = 0;
    while (position < examined.size() &&
           std::isdigit(static_cast<unsigned char>(examined[position]))) {
        length = length * 10 + (examined[position] - '0');
        // Checked after every digit, so a long run of digits is rejected before it can overflow.
        if (length > kMaxPartLength)
            return std::nullopt;
        ++position;
    }
    return length;
}

// Rounds up, so no piece exceeds the limit; an empty payload gives 0.
uint32_t CameraAudioPartParser::PieceCount(CameraAudioKind kind, uint32_t payloadLength) {
    const uint32_t limit = kind == CameraAudioKind::kCgiPcm ? kCgiPieceBytes : kPlainPieceBytes;
    return (payloadLength + limit - 1) / limit;
}

// Rounds down to an even number to keep 16-bit samples whole. If the limit were 1000, 2500 bytes
// would make 3 pieces of 832, and the last 4 bytes would be dropped.
uint32_t CameraAudioPartParser::PieceLength(CameraAudioKind kind, uint32_t payloadLength) {
    const uint32_t count = PieceCount(kind, payloadLength);
    if (count == 0)
        return 0;
    return (payloadLength / count) & ~1u;
}

CameraAudioPartParser::Result CameraAudioPartParser::TakePart(ByteBuffer& buffer,
                                                              CameraAudioKind kind,
                                                              std::vector<AudioSample>& pieces) {
    const uint8_t* data = buffer.Data();
    const uint32_t length = buffer.Length();
    if (data == nullptr)
        return Result::kNeedMore;
    static constexpr char kEnd[] = "\r\n\r\n";
    const uint32_t window = std::min(length, kMaxPartHeaderBytes);
    const uint8_t* end = std::search(data, data + window, kEnd, kEnd + 4);
    if (end == data + window) {
        // A header that has not ended within its window never will.
        return length >= kMaxPartHeaderBytes ? Result::kNoContentLength : Result::kNeedMore;
    }
    const auto headerLength = static_cast<uint32_t>(end - data) + 4;
    const std::optional<int64_t> partLength =
        ParseContentLength(std::string_view(reinterpret_cast<const char*>(data), headerLength));
    // A part shorter than its prefix is rejected here, because the unsigned subtraction below
    // would wrap.
    if (!partLength || (kind == CameraAudioKind::kCgiPcm && *partLength < kCgiPrefixBytes))
        return Result::kNoContentLength;
    // Added in 64 bits so that the sum cannot wrap.
    const auto total = static_cast<uint64_t>(headerLength) + static_cast<uint64_t>(*partLength);
    if (length < total)
        return Result::kNeedMore;

    const uint32_t prefix = kind == CameraAudioKind::kCgiPcm ? kCgiPrefixBytes : 0;
    const uint8_t* payload = data + headerLength + prefix;
    const auto payloadLength = static_cast<uint32_t>(*partLength) - prefix;
    const uint32_t count = PieceCount(kind, payloadLength);
    const uint32_t pieceLength = PieceLength(kind, payloadLength);
    // A payload of 0 or 1 bytes yields no piece, yet the part is still removed and reported as
    // kPart.
    if (pieceLength > 0) {
        for (uint32_t j = 0; j < count; ++j)
            pieces.push_back(PcmPiece(payload + j * pieceLength, pieceLength));
    }
    // Comes last because payload points into the buffer.
    buffer.RemoveFront(static_cast<unsigned>(total));
    return Result::kPart;
}

}  // namespace vyra
