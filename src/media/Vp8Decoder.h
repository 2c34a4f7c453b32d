// VP8 decoding of one recorded frame into an RGBA bitmap (R, G, B, 0 per
// pixel, BT.601 video range) for an event's still picture, behind libvpx.
// The decoder is opened with the event's frame size; a frame of any other
// size is refused. Failures are logged and give empty results; nothing
// throws.
//
// Not thread-safe: owned by value by its user and used on one thread at a
// time. Neither copyable nor movable (libvpx state is not relocatable).
#pragma once

#include <vpx/vpx_decoder.h>

#include <cstdint>

#include "core/ByteBuffer.h"

namespace vyra {

class Vp8Decoder {
public:
    // Largest side VP8 can code (14 bits in the key-frame header).
    static constexpr int kMaxSide = 16383;

    Vp8Decoder() = default;
    ~Vp8Decoder();
    Vp8Decoder(const Vp8Decoder&) = delete;
    Vp8Decoder& operator=(const Vp8Decoder&) = delete;

    // (Re)opens the decoder for frames of width x height. Sides must lie in
    // 1..kMaxSide and the area within PixelBuffer's cap. Returns IsOpen().
    bool Open(int width, int height);

    // width x height x 4 bytes of RGBA for one VP8 frame; empty when the
    // decoder is closed, the bytes do not decode, or the decoded frame's
    // size differs from the size given to Open.
    ByteBuffer DecodeToRGBA(const uint8_t* data, uint32_t length);

    bool IsOpen() const { return m_rgba.Data() != nullptr; }

    // Frees the buffers and destroys the codec.
    void Close();

private:
    vpx_codec_ctx_t m_codec{};
    bool m_codecReady = false;
    ByteBuffer m_i420;  // width x height x 3 bytes
    ByteBuffer m_rgba;  // width x height x 4 bytes
    int32_t m_width = 0;
    int32_t m_height = 0;
};

}  // namespace vyra
