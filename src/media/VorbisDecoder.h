// Vorbis decoding of a viewer's talk-back packets into mono float PCM for the
// talk-back player, behind libvorbis. The viewer's three header packets set
// the decoder up; only when all three are accepted and the library's
// synthesis is ready does Decode return audio. Further channels of the
// stream are dropped. Input is outside data: anything malformed gives empty
// results; nothing throws.
//
// Not thread-safe: owned by value by one viewer session and used on that
// session's network thread only. Neither copyable nor movable (libvorbis
// state points into itself).
#pragma once

#include <vorbis/codec.h>

#include <cstdint>
#include <vector>

#include "core/ByteBuffer.h"
#include "media/AudioSample.h"

namespace vyra {

class VorbisDecoder {
public:
    // Longest header packet taken from a viewer (a reliable message's cap).
    static constexpr uint32_t kMaxHeaderLength = 1024 * 1024;

    VorbisDecoder() = default;
    ~VorbisDecoder();
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    // (Re)creates the decoder from the identification, comment and setup
    // headers, in this order. Returns IsInitialized(): false unless exactly
    // three headers were given, each was accepted and synthesis started;
    // then nothing of the attempt is kept.
    bool InitVorbis(const std::vector<ByteBuffer>& headers);

    // Float32 PCM of the stream's first channel that the packet completes,
    // with the packet's sequence, sample rate and channel count (other format
    // fields 0). The data is empty while the decoder is not initialised, for
    // a packet the library rejects, and for the first packet of a stream.
    AudioSample Decode(const AudioSample& packet);

    bool IsInitialized() const { return m_initialised; }

    // Releases the library state and the header copies; not initialised.
    void Cleanup();

private:
    // How far InitVorbis got, so a failure or Cleanup undoes exactly that.
    enum class Stage { kNone, kHeaders, kSynthesis, kBlock };

    bool m_initialised = false;
    ByteBuffer m_headers[3];  // identification, comment, setup
    vorbis_info m_info{};
    vorbis_dsp_state m_dsp{};
    vorbis_comment m_comment{};
    vorbis_block m_block{};
    Stage m_stage = Stage::kNone;
};

}  // namespace vyra
