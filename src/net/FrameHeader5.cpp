/*
 * Converts the relay stream's frame header to and from its five bytes and sets the largest body
 * for each frame type.
 */
#include "net/FrameHeader5.h"

namespace vyra {

int FrameHeader5::Read(const uint8_t* bytes, size_t available) {
    if (bytes == nullptr || available < static_cast<size_t>(kSize))
        return 0;
    m_type = bytes[0];
    // Each byte is widened before the shift, since a plain uint8_t would become a signed int and a
    // high first byte would reach its sign bit. The bytes 0, 0, 1, 44 give 300.
    m_value = (static_cast<uint32_t>(bytes[1]) << 24) | (static_cast<uint32_t>(bytes[2]) << 16) |
              (static_cast<uint32_t>(bytes[3]) << 8) | static_cast<uint32_t>(bytes[4]);
    return kSize;
}

int FrameHeader5::Write(uint8_t* out) const {
    out[0] = m_type;
    out[1] = static_cast<uint8_t>(m_value >> 24);
    out[2] = static_cast<uint8_t>(m_value >> 16);
    out[3] = static_cast<uint8_t>(m_value >> 8);
    out[4] = static_cast<uint8_t>(m_value);
    return kSize;
}

ByteBuffer FrameHeader5::ToByteBuffer() const {
    uint8_t bytes[kSize];
    Write(bytes);
    return ByteBuffer(bytes, kSize);
}

uint32_t FrameHeader5::MaxBodyLength(uint8_t type) {
    switch (type) {
        case FRAME_PROXY_HELLO:
            return kMaxHelloBody;
        case FRAME_MESSAGE:
            return kMaxMessageBody;
        case FRAME_DATAGRAMS:
            return kMaxDatagramsBody;
        // A cap of 0 lets a frame without a body through and refuses any other length.
        default:
            return 0;
    }
}

}  // namespace vyra
