// VP8 encoding of PixelBuffers for live viewers and event recordings, behind
// libvpx: constrained quality, real-time deadline, a bitrate scaled by the
// frame area. An encoder keeps the size of its first frame (or of Init) until
// Close; frames of another size are scaled to it. Failures are logged and give
// empty results; nothing throws.
//
// Not thread-safe: owned by value by one viewer session or event recorder and
// used by one thread at a time (a session's may encode on an image worker
// while its network thread waits). Neither copyable nor movable (libvpx state
// is not relocatable).
#pragma once

#include <vpx/vpx_encoder.h>
#include <vpx/vpx_image.h>

#include <cstdint>

#include "core/ByteBuffer.h"
#include "media/PixelBuffer.h"

namespace vyra {

class Vp8Encoder {
public:
    // Frame rate of the lazy initialisation by Encode.
    static constexpr int kDefaultFps = 15;
    // Largest side VP8 can code (14 bits in the key-frame header).
    static constexpr int kMaxSide = 16383;
    // libvpx's speed setting (cpu-used), chosen on noisy, moving camera
    // content over 270 frames (bench/codecs_bench): at 640x480 and 1136x640
    // 2.5 to 2.9 times as fast as the library's default 0 for 0.13 to 0.17
    // dB of PSNR, bounded or not; -8 and -10 are barely over twice as fast
    // at 1136x640, and -6 is not.
    static constexpr int kCpuUsed = -12;
    // The library's default, kept for comparison.
    static constexpr int kLibraryCpuUsed = 0;

    Vp8Encoder() = default;
    ~Vp8Encoder();
    Vp8Encoder(const Vp8Encoder&) = delete;
    Vp8Encoder& operator=(const Vp8Encoder&) = delete;

    // (Re)creates the encoder for width x height at fps frames per second.
    // Sides must lie in 1..kMaxSide and the area within PixelBuffer's cap.
    // Returns whether the encoder is initialised.
    bool Init(int width, int height, int fps, int cpuUsed = kCpuUsed);

    // One VP8 frame of the given image, empty on failure. Initialises at the
    // frame's size and kDefaultFps when needed. With keyFrame given, a
    // non-zero byte forces a key frame, and on success the byte is set to 1
    // when the result is a key frame and to 0 otherwise.
    ByteBuffer Encode(const PixelBuffer& frame, uint8_t* keyFrame);

    bool IsInitialized() const { return m_initialised; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    // Presentation time of the next frame; advances only on success.
    int32_t FrameCounter() const { return m_frameCounter; }

    // Bounds every frame to maxFrameBytes (0: no bound), for a channel that
    // delivers that much at once: key frames are capped through the
    // library's intra-bitrate limit, the rate control's buffer is kept short
    // so delta frames follow the target closely, and a delta frame that
    // still comes out larger is replaced by a key frame of the same picture
    // (a key frame that does not fit either is returned as it is). Takes
    // effect at the next Init.
    void SetMaxFrameBytes(uint32_t maxFrameBytes) { m_maxFrameBytes = maxFrameBytes; }

    // Releases the codec and image; the next Encode starts afresh.
    void Close();

private:
    void CopyIntoRawImage(const PixelBuffer& frame);
    void BoundFrames(int fps);
    // Encodes image (the raw image or a frame wrapped in place); false on
    // failure. frame is the packet's bytes and key whether it is a key frame.
    bool EncodeImage(const vpx_image_t& image, vpx_enc_frame_flags_t flags, ByteBuffer& frame,
                     bool& key);

    vpx_codec_enc_cfg_t m_config{};
    vpx_codec_ctx_t m_codec{};
    // Frames of odd size padded for the library; unused at even sizes.
    vpx_image_t m_raw{};
    bool m_initialised = false;
    int32_t m_frameCounter = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_maxFrameBytes = 0;
};

}  // namespace vyra
