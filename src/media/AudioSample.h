// The one audio type of the system: a block of audio bytes with its stream
// format (PCM frames in host byte order, or one Vorbis packet), and its audio
// wire form for live-audio and talk-back datagrams. A deep-copying value type;
// not synchronised: one thread uses a sample at a time.
#pragma once

#include <cstdint>

#include "core/ByteBuffer.h"

namespace vyra {

class SessionCipher;

class AudioSample {
public:
    // Bytes of the wire header before the payload.
    static constexpr uint32_t kHeaderLength = 23;
    // Room Serialize may need beyond the header and the data: one cipher
    // block of padding (the largest block is 16 bytes).
    static constexpr uint32_t kMaxPadding = 16;

    static constexpr int32_t kKindPcm = 0;
    static constexpr int32_t kKindVorbisPacket = 3;

    // Empty sample, every field 0.
    AudioSample() = default;
    // Copies length bytes at data; sequence 0.
    AudioSample(const void* data, uint32_t length, int32_t kind, int32_t sampleRate,
                uint8_t channels, uint8_t bitsPerChannel, int32_t framesPerPacket,
                int32_t formatFlags, int32_t bytesPerPacket, int32_t bytesPerFrame);

    AudioSample(const AudioSample&) = default;
    AudioSample(AudioSample&&) noexcept = default;
    AudioSample& operator=(const AudioSample&) = default;
    AudioSample& operator=(AudioSample&&) noexcept = default;

    // Bytes the caller must provide to Serialize (header, data, padding).
    uint64_t MaxSerializedLength() const;
    // Writes the wire form at out and returns 23 + L. With a ready cipher
    // the payload is the data encrypted with the sample's sequence number;
    // a null or not-ready cipher sends the data as it is.
    uint32_t Serialize(uint8_t* out, SessionCipher* cipher) const;
    // Reads one wire frame from the available bytes at in. Returns the wire
    // length 23 + L, or 0 when the frame is truncated or overlong; on 0 the
    // sample is unchanged. Bytes per packet and per frame are not carried
    // and keep their values. A ready cipher decrypts the payload with the
    // header's sequence number.
    int32_t Parse(const uint8_t* in, uint32_t available, SessionCipher* cipher);

    // Keeps only the first channel of every frame (channels >= 2 and at
    // least one byte per sample; a trailing partial frame is dropped).
    void KeepFirstChannel();
    // Mono 16-bit integer to mono 32-bit float in -1.0..1.0; other formats
    // stay as they are.
    void ConvertInt16ToFloat();
    // KeepFirstChannel, then ConvertInt16ToFloat.
    void ToMonoFloat();

    ByteBuffer& Data() { return m_data; }
    const ByteBuffer& Data() const { return m_data; }
    int32_t Sequence() const { return m_sequence; }
    void SetSequence(int32_t sequence) { m_sequence = sequence; }
    int32_t Kind() const { return m_kind; }
    int32_t SampleRate() const { return m_sampleRate; }
    uint8_t Channels() const { return m_channels; }
    uint8_t BitsPerChannel() const { return m_bitsPerChannel; }
    int32_t FramesPerPacket() const { return m_framesPerPacket; }
    int32_t FormatFlags() const { return m_formatFlags; }
    int32_t BytesPerPacket() const { return m_bytesPerPacket; }
    int32_t BytesPerFrame() const { return m_bytesPerFrame; }

    bool operator==(const AudioSample& other) const = default;

private:
    ByteBuffer m_data;
    int32_t m_sequence = 0;
    int32_t m_kind = 0;
    int32_t m_sampleRate = 0;
    uint8_t m_channels = 0;
    uint8_t m_bitsPerChannel = 0;
    int32_t m_framesPerPacket = 0;
    int32_t m_formatFlags = 0;
    int32_t m_bytesPerPacket = 0;
    int32_t m_bytesPerFrame = 0;
};

}  // namespace vyra
