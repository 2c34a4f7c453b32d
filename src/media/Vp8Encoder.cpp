#include "media/Vp8Encoder.h"

#include <vpx/vp8cx.h>

#include <algorithm>
#include <cstring>

#include "core/Log.h"

namespace vyra {

namespace {

constexpr unsigned kBoundedBufferMs = 500;
constexpr unsigned kBoundedOvershootPct = 25;
constexpr uint64_t kKeyFrameAimDivisor = 3;

bool IsOddSize(int width, int height) {
    return width % 2 != 0 || height % 2 != 0;
}

bool SizeAllowed(int width, int height) {
    return width >= 1 && height >= 1 && width <= Vp8Encoder::kMaxSide &&
           height <= Vp8Encoder::kMaxSide && int64_t{width} * height <= PixelBuffer::kMaxPixels;
}

// Copies one chroma plane of a frame (stride width / 2, width x height / 4
// bytes) into an image plane of (width + 1) / 2 x (height + 1) / 2 samples.
// For odd sizes the frame holds fewer samples than the image needs, so the
// last column and row repeat; a frame without chroma gives neutral grey.
void CopyChroma(const uint8_t* source, int width, int height, uint8_t* target, int targetStride) {
    const int columns = (width + 1) / 2;
    const int rows = (height + 1) / 2;
    const int sourceStride = width / 2;
    // For 5 x 3 the image needs 3 x 2 samples, while the frame has stride 2 and 15 / 4 = 3 bytes,
    // hence 1 full row: row 1 reads row 0 again and column 2 repeats column 1. A width of 1 gives
    // stride 0, and the test avoids dividing by it.
    const int sourceRows = sourceStride > 0 ? (width * height / 4) / sourceStride : 0;
    for (int row = 0; row < rows; ++row) {
        uint8_t* to = target + static_cast<size_t>(row) * targetStride;
        if (sourceRows == 0) {
            std::memset(to, 128, columns);
            continue;
        }
        const uint8_t* from =
            source + static_cast<size_t>(std::min(row, sourceRows - 1)) * sourceStride;
        std::memcpy(to, from, sourceStride);
        for (int column = sourceStride; column < columns; ++column)
            to[column] = from[sourceStride - 1];
    }
}

}  // namespace

Vp8Encoder::~Vp8Encoder() {
    Close();
}

bool Vp8Encoder::Init(int width, int height, int fps, int cpuUsed) {
    if (m_initialised)
        Close();
    m_frameCounter = 0;

    if (!SizeAllowed(width, height) || fps < 1) {
        LogMessage("ERROR INITIALIZING CODEC", 4);
        return false;
    }
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &m_config, 0) != VPX_CODEC_OK) {
        LogMessage("ERROR GETTING CONFIG", 4);
        return false;
    }
    m_config.g_pass = VPX_RC_ONE_PASS;
    m_config.rc_end_usage = VPX_CQ;
    m_config.rc_min_quantizer = 4;
    m_config.rc_max_quantizer = 63;
    m_config.kf_mode = VPX_KF_AUTO;
    m_config.g_timebase.num = 1;
    m_config.g_timebase.den = fps;
    // The library's default bitrate belongs to its default size; scale it by
    // area. Unsigned 32-bit, left to right: very large areas wrap.
    m_config.rc_target_bitrate = static_cast<unsigned>(width) * static_cast<unsigned>(height) *
                                 m_config.rc_target_bitrate / m_config.g_w / m_config.g_h;
    m_config.g_w = static_cast<unsigned>(width);
    m_config.g_h = static_cast<unsigned>(height);
    if (m_maxFrameBytes > 0) {
        // Half a second of buffer and little overshoot: a frame may not
        // borrow much from the frames after it.
        m_config.rc_buf_sz = kBoundedBufferMs;
        m_config.rc_buf_initial_sz = kBoundedBufferMs / 2;
        m_config.rc_buf_optimal_sz = kBoundedBufferMs * 6 / 10;
        m_config.rc_overshoot_pct = kBoundedOvershootPct;
    }

    if (vpx_codec_enc_init(&m_codec, vpx_codec_vp8_cx(), &m_config, 0) != VPX_CODEC_OK) {
        LogMessage("ERROR INITIALIZING CODEC", 4);
        return false;
    }
    if (vpx_codec_control(&m_codec, VP8E_SET_CPUUSED, cpuUsed) != VPX_CODEC_OK)
        LogMessage("ERROR SETTING ENCODER SPEED", 4);
    if (m_maxFrameBytes > 0)
        BoundFrames(fps);
    // Only odd sizes need an image of the encoder's own (see Encode).
    if (IsOddSize(width, height) &&
        vpx_img_alloc(&m_raw, VPX_IMG_FMT_YV12, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 1) == nullptr) {
        LogMessage("ERROR ALLOCATING RAW IMAGE", 4);
        vpx_codec_destroy(&m_codec);
        return false;
    }
    m_initialised = true;
    m_width = width;
    m_height = height;
    LogMessageFormat(4, "Encoder initialized with %d x %d", width, height);
    return true;
}

void Vp8Encoder::BoundFrames(int fps) {
    // The limit is a percentage of the mean frame the target bitrate allows;
    // key frames aim at a third of the bound, as on noisy pictures the
    // library overshoots its aim by about that much.
    const uint64_t meanFrameBits = uint64_t{m_config.rc_target_bitrate} * 1000 / fps;
    const uint64_t aimBits = uint64_t{m_maxFrameBytes} * 8 / kKeyFrameAimDivisor;
    const uint64_t percent = meanFrameBits == 0 ? 0 : aimBits * 100 / meanFrameBits;
    const auto limit = static_cast<unsigned>(std::clamp<uint64_t>(percent, 1, 100000));
    if (vpx_codec_control(&m_codec, VP8E_SET_MAX_INTRA_BITRATE_PCT, limit) != VPX_CODEC_OK)
        LogMessage("ERROR SETTING INTRA BITRATE LIMIT", 4);
}

void Vp8Encoder::CopyIntoRawImage(const PixelBuffer& frame) {
    const int y = VPX_PLANE_Y, u = VPX_PLANE_U, v = VPX_PLANE_V;
    // Copied row by row because the raw image has its own stride, which may exceed the width,
    // while the frame's luma rows are read m_width bytes apart.
    for (int row = 0; row < m_height; ++row)
        std::memcpy(m_raw.planes[y] + static_cast<size_t>(row) * m_raw.stride[y],
                    frame.YPlane() + static_cast<size_t>(row) * m_width, m_width);
    CopyChroma(frame.UPlane(), m_width, m_height, m_raw.planes[u], m_raw.stride[u]);
    CopyChroma(frame.VPlane(), m_width, m_height, m_raw.planes[v], m_raw.stride[v]);
}

ByteBuffer Vp8Encoder::Encode(const PixelBuffer& frame, uint8_t* keyFrame) {
    if (!m_initialised && !Init(frame.Width(), frame.Height(), kDefaultFps))
        return {};

    PixelBuffer scaled;
    const PixelBuffer* source = &frame;
    if (frame.Width() != m_width || frame.Height() != m_height) {
        scaled = frame.Scaled(m_width, m_height);
        if (scaled.DataSize() == 0) {
            LogMessage("FAILED TO ENCODE FRAME", 4);
            return {};
        }
        source = &scaled;
    }
    // At even sizes the frame's planes are the library's YV12 layout, so
    // the library reads them where they are (it copies what it keeps);
    // odd sizes need the padded chroma of the raw image.
    vpx_image_t wrapped;
    const vpx_image_t* image = &m_raw;
    if (IsOddSize(m_width, m_height)) {
        CopyIntoRawImage(*source);
    } else {
        vpx_img_wrap(&wrapped, VPX_IMG_FMT_YV12, static_cast<unsigned>(m_width),
                     static_cast<unsigned>(m_height), 1, const_cast<uint8_t*>(source->YPlane()));
        image = &wrapped;
    }

    const vpx_enc_frame_flags_t flags =
        keyFrame != nullptr && *keyFrame != 0 ? VPX_EFLAG_FORCE_KF : 0;
    ByteBuffer encoded;
    bool key = false;
    if (!EncodeImage(*image, flags, encoded, key))
        return {};
    // The picture again, as a key frame under the intra limit: the viewer's
    // decoder never saw the frame dropped, so the stream stays whole.
    if (m_maxFrameBytes > 0 && !key && encoded.Length() > m_maxFrameBytes &&
        !EncodeImage(*image, VPX_EFLAG_FORCE_KF, encoded, key))
        return {};
    if (keyFrame != nullptr)
        *keyFrame = key ? 1 : 0;
    return encoded;
}

bool Vp8Encoder::EncodeImage(const vpx_image_t& image, vpx_enc_frame_flags_t flags,
                             ByteBuffer& frame, bool& key) {
    if (vpx_codec_encode(&m_codec, &image, m_frameCounter, 1, flags, VPX_DL_REALTIME) !=
        VPX_CODEC_OK) {
        LogMessage("FAILED TO ENCODE FRAME", 4);
        return false;
    }
    vpx_codec_iter_t iterator = nullptr;
    const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&m_codec, &iterator);
    if (packet == nullptr)
        return false;
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) {
        LogMessage("ENCODER RETURNED A DIFFERENT TYPE OF PACKET THAN WE WERE EXPECTING", 4);
        return false;
    }
    if (packet->data.frame.sz > ByteBuffer::kMaxLength) {
        LogMessage("FAILED TO ENCODE FRAME", 4);
        return false;
    }
    key = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    // Wraps instead of overflowing after years of frames.
    m_frameCounter = static_cast<int32_t>(static_cast<uint32_t>(m_frameCounter) + 1);
    frame = ByteBuffer(packet->data.frame.buf, static_cast<unsigned>(packet->data.frame.sz));
    return true;
}

void Vp8Encoder::Close() {
    if (!m_initialised)
        return;
    if (IsOddSize(m_width, m_height))
        vpx_img_free(&m_raw);
    if (vpx_codec_destroy(&m_codec) != VPX_CODEC_OK)
        LogMessage("ERROR CLOSING CODEC", 4);
    m_initialised = false;
    m_width = 0;
    m_height = 0;
}

}  // namespace vyra
