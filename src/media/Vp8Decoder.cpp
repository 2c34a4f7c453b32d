#include "media/Vp8Decoder.h"

#include <vpx/vp8dx.h>

#include <cstring>

#include "core/Log.h"
#include "media/PixelBuffer.h"

namespace vyra {

namespace {

uint8_t ClampToByte(double value) {
    if (value < 0.0)
        return 0;
    if (value > 255.0)
        return 255;
    return static_cast<uint8_t>(value);
}

// Copies rows x columns bytes from a plane read with its own stride into a
// tightly packed plane; returns the end of what was written.
uint8_t* PackPlane(const uint8_t* source, int stride, int columns, int rows, uint8_t* target) {
    for (int row = 0; row < rows; ++row) {
        std::memcpy(target, source + static_cast<ptrdiff_t>(row) * stride, columns);
        target += columns;
    }
    return target;
}

}  // namespace

Vp8Decoder::~Vp8Decoder() {
    Close();
}

bool Vp8Decoder::Open(int width, int height) {
    Close();
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        int64_t{width} * height > PixelBuffer::kMaxPixels) {
        LogMessageFormat(4, "Vp8Decoder: refused frame size %d x %d", width, height);
        return false;
    }
    m_width = width;
    m_height = height;
    if (vpx_codec_dec_init(&m_codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        LogMessage("ERROR INITIALIZING CODEC", 4);
        return false;
    }
    m_codecReady = true;
    const unsigned area = static_cast<unsigned>(width) * static_cast<unsigned>(height);
    m_i420 = ByteBuffer(area * 3);
    m_rgba = ByteBuffer(area * 4);
    if (m_i420.Data() == nullptr || m_rgba.Data() == nullptr) {
        LogMessage("Vp8Decoder: out of memory", 4);
        Close();
        return false;
    }
    return true;
}

ByteBuffer Vp8Decoder::DecodeToRGBA(const uint8_t* data, uint32_t length) {
    // A null or empty input would ask libvpx to flush, not to decode.
    if (!IsOpen() || data == nullptr || length == 0)
        return {};
    if (vpx_codec_decode(&m_codec, data, length, nullptr, 0) != VPX_CODEC_OK) {
        LogMessage("ERROR DECODING FRAME", 4);
        return {};
    }
    vpx_codec_iter_t iterator = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(&m_codec, &iterator);
    if (image == nullptr)
        return {};
    // The buffers and the conversion are laid out for the opened size; a
    // frame of any other size would not fit them.
    if (image->fmt != VPX_IMG_FMT_I420 || image->d_w != static_cast<unsigned>(m_width) ||
        image->d_h != static_cast<unsigned>(m_height)) {
        LogMessageFormat(4, "Vp8Decoder: frame of %u x %u refused, decoder opened for %d x %d",
                         image->d_w, image->d_h, m_width, m_height);
        return {};
    }

    const int chromaColumns = (m_width + 1) / 2;
    const int chromaRows = (m_height + 1) / 2;
    uint8_t* packed = m_i420.Data();
    packed = PackPlane(image->planes[VPX_PLANE_Y], image->stride[VPX_PLANE_Y], m_width, m_height,
                       packed);
    packed = PackPlane(image->planes[VPX_PLANE_U], image->stride[VPX_PLANE_U], chromaColumns,
                       chromaRows, packed);
    PackPlane(image->planes[VPX_PLANE_V], image->stride[VPX_PLANE_V], chromaColumns, chromaRows,
              packed);

    // BT.601 video range, as PixelBuffer::ToRGBA converts, reading the
    // planes as packed above (for even sizes the chroma stride is width / 2).
    const size_t area = static_cast<size_t>(m_width) * m_height;
    const uint8_t* y = m_i420.Data();
    const uint8_t* cb = y + area;
    const uint8_t* cr = cb + static_cast<size_t>(chromaColumns) * chromaRows;
    const int chromaStride = chromaColumns;
    uint8_t* out = m_rgba.Data();
    for (int r = 0; r < m_height; ++r) {
        const uint8_t* lumaRow = y + static_cast<size_t>(r) * m_width;
        const size_t chromaRow = static_cast<size_t>(r / 2) * chromaStride;
        for (int c = 0; c < m_width; ++c) {
            const double l = (lumaRow[c] - 16) * 1.164;
            const int red = cr[chromaRow + c / 2] - 128;
            const int blue = cb[chromaRow + c / 2] - 128;
            out[0] = ClampToByte(l + 1.596 * red);
            out[1] = ClampToByte(l - 0.813 * red - 0.391 * blue);
            out[2] = ClampToByte(l + 2.018 * blue);
            out[3] = 0;
            out += 4;
        }
    }
    return m_rgba;
}

void Vp8Decoder::Close() {
    if (m_codecReady && vpx_codec_destroy(&m_codec) != VPX_CODEC_OK)
        LogMessage("ERROR CLOSING CODEC", 4);
    m_codecReady = false;
    m_i420.Free();
    m_rgba.Free();
    m_width = 0;
    m_height = 0;
}

}  // namespace vyra
