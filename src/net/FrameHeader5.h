// The 5-byte header in front of every frame of the relay TCP stream, and the
// frame types. A plain value; not thread-safe.
//
// Wire form, 5 bytes (FrameHeader5::Write / FrameHeader5::Read):
//   0  1  type (FrameType)
//   1  4  body length in bytes, big-endian
// The body of that length follows the header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ByteBuffer.h"

namespace vyra {

enum FrameType : uint8_t {
    FRAME_PROXY_HELLO = 0,      // 20-byte relay key, then the token
    FRAME_PROXY_CONNECTED = 1,  // no body: the relay paired this connection
    FRAME_MESSAGE = 3,          // one session message
    FRAME_DATAGRAMS = 4,        // datagram payloads back to back
    FRAME_FLUSH = 5,            // no body: acknowledge the batch before it
    FRAME_FLUSH_ACK = 6,        // no body: the answer to FRAME_FLUSH
};

class FrameHeader5 {
public:
    static constexpr int kSize = 5;
    // Bodies a receiver accepts, by type; the length field is the peer's
    // 32-bit number, so nothing larger is ever allocated.
    static constexpr uint32_t kMaxMessageBody = 1024 * 1024;
    static constexpr uint32_t kMaxDatagramsBody = 64 * 1024;
    static constexpr uint32_t kRelayKeyLength = 20;
    static constexpr uint32_t kMaxTokenLength = 256;
    static constexpr uint32_t kMaxHelloBody = kRelayKeyLength + kMaxTokenLength;

    FrameHeader5() = default;
    FrameHeader5(uint8_t type, uint32_t value) : m_type(type), m_value(value) {}

    uint8_t GetType() const { return m_type; }
    uint32_t GetValue() const { return m_value; }
    void Clear() { *this = FrameHeader5(); }

    // Parses 5 bytes; returns 5, or 0 (header unchanged) when fewer are
    // available.
    int Read(const uint8_t* bytes, size_t available);
    // Writes the 5 bytes to out (room for 5); returns 5.
    int Write(uint8_t* out) const;
    // The 5 header bytes, to which a sender appends the body.
    ByteBuffer ToByteBuffer() const;

    // The largest body accepted for a frame of this type: 0 for the types
    // that carry nothing and for unknown types.
    static uint32_t MaxBodyLength(uint8_t type);

private:
    uint8_t m_type = 0;
    uint32_t m_value = 0;
};

}  // namespace vyra
