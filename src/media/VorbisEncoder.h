// Vorbis encoding of mono float audio for live viewers and event recordings,
// behind libvorbis: variable bitrate at the lowest quality level, one channel.
// Init produces the three header packets a decoder needs first; Encode turns
// each captured sample into zero or more packet samples (kind 3) numbered
// from 3 on. Failures leave the encoder uninitialised or give empty results;
// nothing throws.
//
// Not thread-safe: owned by value by one viewer session or event recorder and
// used on that owner's thread only. Neither copyable nor movable (libvorbis
// state points into itself).
#pragma once

#include <vorbis/codec.h>

#include <cstdint>
#include <vector>

#include "core/ByteBuffer.h"
#include "media/AudioSample.h"

namespace vyra {

class VorbisEncoder {
public:
    // The library's lowest quality level.
    static constexpr float kQuality = -0.1f;

    VorbisEncoder() = default;
    ~VorbisEncoder();
    VorbisEncoder(const VorbisEncoder&) = delete;
    VorbisEncoder& operator=(const VorbisEncoder&) = delete;

    // (Re)creates the encoder for one channel at sampleRate frames per second.
    // Every library step is checked; on failure the encoder stays
    // uninitialised. Returns IsInitialized().
    bool Init(int sampleRate);

    // The identification, comment and setup headers; empty when not
    // initialised.
    std::vector<ByteBuffer> HeaderPackets() const;

    // Vorbis packets for one mono 32-bit float sample, in order; none when
    // not initialised, when the sample has another channel count, or while
    // the library still buffers input for a block.
    std::vector<AudioSample> Encode(const AudioSample& sample);

    bool IsInitialized() const { return m_initialised; }

    // Releases the library state and the header copies; not initialised.
    void Close();

private:
    // How far Init got, so a failure or Close undoes exactly that.
    enum class Stage { kNone, kInfo, kAnalysis, kComment, kBlock };

    bool m_initialised = false;
    ByteBuffer m_headers[3];  // identification, comment, setup
    vorbis_info m_info{};
    vorbis_dsp_state m_dsp{};
    vorbis_comment m_comment{};
    vorbis_block m_block{};
    int32_t m_packetCounter = 0;
    Stage m_stage = Stage::kNone;
};

}  // namespace vyra
