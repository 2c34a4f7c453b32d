/*
 * Turns Vorbis packets into PCM by driving libvorbis through its fixed order: headers, synthesis
 * state, block, then packets. InitVorbis records in m_stage how far it got, and Cleanup reads that
 * to release just what exists, on failure, re-initialisation or destruction. Decode needs a
 * completed InitVorbis and the packets in stream order, because each block overlaps the one before
 * it.
 */
#include "media/VorbisDecoder.h"

#include <ogg/ogg.h>

#include "core/Log.h"

namespace vyra {

namespace {

// libogg packets point at their bytes; an empty buffer may have none.
unsigned char* PacketData(const ByteBuffer& bytes) {
    static unsigned char none = 0;
    return bytes.Data() != nullptr ? const_cast<unsigned char*>(bytes.Data()) : &none;
}

}  // namespace

VorbisDecoder::~VorbisDecoder() {
    Cleanup();
}

bool VorbisDecoder::InitVorbis(const std::vector<ByteBuffer>& headers) {
    Cleanup();
    // The previous decoder is already gone here, so a refused header set leaves the object
    // uninitialised rather than on its old stream.
    if (headers.size() != 3) {
        LogMessageFormat(4, "VorbisDecoder::InitVorbis() %zu header packets, 3 expected",
                         headers.size());
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (headers[i].Length() > kMaxHeaderLength) {
            LogMessage("VorbisDecoder::InitVorbis() header packet error", 4);
            return false;
        }
        m_headers[i] = headers[i];
    }

    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    m_stage = Stage::kHeaders;
    bool accepted = true;
    for (int i = 0; i < 3; ++i) {
        ogg_packet packet{};
        packet.packet = PacketData(m_headers[i]);
        packet.bytes = m_headers[i].Length();
        // libvorbis takes the identification header only from a packet marked as the beginning of
        // the stream.
        packet.b_o_s = i == 0 ? 1 : 0;
        packet.packetno = i;
        if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) {
            LogMessage("VorbisDecoder::InitVorbis() header packet error", 4);
            accepted = false;
        }
    }
    // Synthesis on an info that missed a header reads set-up it never got.
    if (!accepted) {
        Cleanup();
        return false;
    }
    // Set before the call, unlike kBlock below, so that Cleanup also clears whatever a failed
    // synthesis init left in m_dsp.
    m_stage = Stage::kSynthesis;
    if (vorbis_synthesis_init(&m_dsp, &m_info) != 0) {
        LogMessage("VorbisDecoder::InitVorbis() synthesis init failed", 4);
        Cleanup();
        return false;
    }
    if (vorbis_block_init(&m_dsp, &m_block) != 0) {
        LogMessage("VorbisDecoder::InitVorbis() block init failed", 4);
        Cleanup();
        return false;
    }
    m_stage = Stage::kBlock;
    m_initialised = true;
    return true;
}

AudioSample VorbisDecoder::Decode(const AudioSample& packet) {
    AudioSample result(nullptr, 0, 0, packet.SampleRate(), packet.Channels(), 0, 0, 0, 0, 0);
    result.SetSequence(packet.Sequence());
    if (!m_initialised)
        return result;

    ogg_packet in{};
    in.packet = PacketData(packet.Data());
    in.bytes = packet.Data().Length();
    in.packetno = packet.Sequence();
    // A block the library could not read must not reach the synthesis state.
    if (vorbis_synthesis(&m_block, &in) == 0)
        vorbis_synthesis_blockin(&m_dsp, &m_block);

    float** pcm = nullptr;
    const int count = vorbis_synthesis_pcmout(&m_dsp, &pcm);
    if (count > 0) {
        result.Data().Set(pcm[0], static_cast<unsigned>(count) * 4);
        // Marks the samples as consumed; otherwise the next pcmout would return them again ahead
        // of the new ones.
        vorbis_synthesis_read(&m_dsp, count);
    }
    return result;
}

void VorbisDecoder::Cleanup() {
    // Released in reverse order of creation, since the block refers to the DSP state and that to
    // the info. Resetting m_stage afterwards makes a second call skip the library clears.
    if (m_stage >= Stage::kBlock)
        vorbis_block_clear(&m_block);
    if (m_stage >= Stage::kSynthesis)
        vorbis_dsp_clear(&m_dsp);
    if (m_stage >= Stage::kHeaders) {
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
    }
    m_stage = Stage::kNone;
    for (ByteBuffer& header : m_headers) header.Free();
    m_initialised = false;
}

}  // namespace vyra
