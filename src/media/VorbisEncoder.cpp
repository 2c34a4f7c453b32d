#include "media/VorbisEncoder.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"

namespace vyra {

namespace {

// Input is handed to the library in pieces of at most this many frames, so
// one long sample never makes it grow its analysis buffer to match.
constexpr uint32_t kChunkFrames = 8192;

ByteBuffer PacketBytes(const ogg_packet& packet) {
    if (packet.packet == nullptr || packet.bytes < 0 ||
        static_cast<unsigned long>(packet.bytes) > ByteBuffer::kMaxLength)
        return {};
    return ByteBuffer(packet.packet, static_cast<unsigned>(packet.bytes));
}

}  // namespace

VorbisEncoder::~VorbisEncoder() {
    Close();
}

bool VorbisEncoder::Init(int sampleRate) {
    Close();

    vorbis_info_init(&m_info);
    m_stage = Stage::kInfo;
    if (vorbis_encode_setup_vbr(&m_info, 1, sampleRate, kQuality) != 0 ||
        vorbis_encode_setup_init(&m_info) != 0) {
        LogMessageFormat(4, "VorbisEncoder::Init() setup failed for %d Hz", sampleRate);
        Close();
        return false;
    }
    // A failed analysis init may leave allocations behind; clearing the
    // zeroed state it started from is safe.
    m_stage = Stage::kAnalysis;
    if (vorbis_analysis_init(&m_dsp, &m_info) != 0) {
        LogMessage("VorbisEncoder::Init() analysis init failed", 4);
        Close();
        return false;
    }
    vorbis_comment_init(&m_comment);
    m_stage = Stage::kComment;

    ogg_packet identification, comment, setup;
    if (vorbis_analysis_headerout(&m_dsp, &m_comment, &identification, &comment, &setup) != 0) {
        LogMessage("VorbisEncoder::Init() header output failed", 4);
        Close();
        return false;
    }
    m_headers[0] = PacketBytes(identification);
    m_headers[1] = PacketBytes(comment);
    m_headers[2] = PacketBytes(setup);
    if (m_headers[0].Length() == 0 || m_headers[1].Length() == 0 || m_headers[2].Length() == 0) {
        LogMessage("VorbisEncoder::Init() header output failed", 4);
        Close();
        return false;
    }
    // The header copies carry packet numbers 0, 1 and 2.
    m_packetCounter = static_cast<int32_t>(setup.packetno + 1);

    if (vorbis_block_init(&m_dsp, &m_block) != 0) {
        LogMessage("VorbisEncoder::Init() block init failed", 4);
        Close();
        return false;
    }
    m_stage = Stage::kBlock;
    m_initialised = true;
    return true;
}

std::vector<ByteBuffer> VorbisEncoder::HeaderPackets() const {
    if (!m_initialised)
        return {};
    return {m_headers[0], m_headers[1], m_headers[2]};
}

std::vector<AudioSample> VorbisEncoder::Encode(const AudioSample& sample) {
    std::vector<AudioSample> packets;
    if (!m_initialised || sample.Channels() != 1)
        return packets;

    const uint8_t* bytes = sample.Data().Data();
    uint32_t remaining = sample.Data().Length() / 4;
    // Zero frames written would tell the library the stream has ended.
    while (remaining > 0) {
        const uint32_t frames = std::min(remaining, kChunkFrames);
        float** buffer = vorbis_analysis_buffer(&m_dsp, static_cast<int>(frames));
        float* channel = buffer[0];
        std::memcpy(channel, bytes, size_t{frames} * 4);
        // NaN or infinity from a capture path would poison the analysis.
        for (uint32_t i = 0; i < frames; ++i)
            if (!std::isfinite(channel[i]))
                channel[i] = 0.0f;
        vorbis_analysis_wrote(&m_dsp, static_cast<int>(frames));
        bytes += size_t{frames} * 4;
        remaining -= frames;

        while (vorbis_analysis_blockout(&m_dsp, &m_block) == 1) {
            // A block the library fails to analyse is skipped; packets of
            // earlier blocks still come out.
            if (vorbis_analysis(&m_block, nullptr) == 0)
                vorbis_bitrate_addblock(&m_block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&m_dsp, &packet) == 1) {
                const ByteBuffer data = PacketBytes(packet);
                AudioSample out(data.Data(), data.Length(), AudioSample::kKindVorbisPacket,
                                sample.SampleRate(), sample.Channels(), 0, 0, 0, 0, 0);
                out.SetSequence(m_packetCounter);
                m_packetCounter = static_cast<int32_t>(static_cast<uint32_t>(m_packetCounter) + 1);
                packets.push_back(std::move(out));
            }
        }
    }
    return packets;
}

void VorbisEncoder::Close() {
    if (m_stage >= Stage::kBlock)
        vorbis_block_clear(&m_block);
    if (m_stage >= Stage::kAnalysis)
        vorbis_dsp_clear(&m_dsp);
    if (m_stage >= Stage::kComment)
        vorbis_comment_clear(&m_comment);
    if (m_stage >= Stage::kInfo)
        vorbis_info_clear(&m_info);
    m_stage = Stage::kNone;
    for (ByteBuffer& header : m_headers) header.Free();
    m_initialised = false;
    m_packetCounter = 0;
}

}  // namespace vyra
