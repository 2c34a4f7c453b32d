// The multipart side of the camera-audio reader for the two PCM families:
// takes one complete part (its header with a "Content-Length" in any letter
// case, then that many bytes) off the front of the receive buffer and cuts
// its audio into pieces of 8 kHz 16-bit PCM. A part header must end within
// kMaxPartHeaderBytes and a part may be at most kMaxPartLength long, so the
// buffer a caller keeps for it stays bounded.
//
// Pure functions on the caller's buffer; used on the camera's network
// thread (or a fuzzer).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/CameraAudioKind.h"
#include "core/ByteBuffer.h"
#include "media/AudioSample.h"

namespace vyra {

class CameraAudioPartParser {
public:
    // A part header must end (its "\r\n\r\n" included) within this many bytes.
    static constexpr uint32_t kMaxPartHeaderBytes = 1024;
    // The examined part of a part header.
    static constexpr uint32_t kExaminedHeaderBytes = 1023;
    static constexpr int64_t kMaxPartLength = 1048576;
    // Bytes before the audio of every part of the CGI family.
    static constexpr uint32_t kCgiPrefixBytes = 28;
    // Longest piece each family's payload is cut into.
    static constexpr uint32_t kCgiPieceBytes = 1024;
    static constexpr uint32_t kPlainPieceBytes = 370;

    enum class Result {
        kNeedMore,         // no complete part at the front of the buffer
        kPart,             // one part was taken off; its pieces were added
        kNoContentLength,  // the part header names no usable length
    };

    // The length after "content-length: " in the examined part of header,
    // ASCII letters compared without case; none when absent, without a
    // digit, or outside 0..kMaxPartLength.
    static std::optional<int64_t> ParseContentLength(std::string_view header);

    // Takes the next part off the front of buffer and appends its pieces
    // (mono float, ready for the live-state table) to pieces.
    static Result TakePart(ByteBuffer& buffer, CameraAudioKind kind,
                           std::vector<AudioSample>& pieces);

    // A payload of length bytes is cut into n = ceil(length / the family's
    // piece limit) equal pieces, piece j at j * piece length; each piece is
    // rounded down to whole samples, so none starts inside one. Bytes left
    // over at the end are dropped.
    static uint32_t PieceLength(CameraAudioKind kind, uint32_t payloadLength);
    static uint32_t PieceCount(CameraAudioKind kind, uint32_t payloadLength);
};

}  // namespace vyra
