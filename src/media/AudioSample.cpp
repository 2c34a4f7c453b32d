/*
 * Carries an audio sample to and from its big-endian wire form and turns 16-bit PCM into mono
 * float. Serialize and Parse mirror each other: both use the sequence number in the header as
 * input to the cipher, and both fall back to plain payload when no cipher is ready. Parse does not
 * set bytes per packet or bytes per frame, since the wire lacks them. ToMonoFloat chains the two
 * conversions, which rewrite the data and the format fields together. Nothing here locks.
 */
#include "media/AudioSample.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/SessionCipher.h"

namespace vyra {

// Audio wire form, all integers big-endian:
//   0  4  sequence
//   4  1  kind (low byte)
//   5  4  sample rate
//   9  1  channels
//   10 1  bits per channel
//   11 4  frames per packet
//   15 4  format flags
//   19 4  payload length L
//   23 L  payload (the data, or the data encrypted with the sequence number)
// Bytes per packet and bytes per frame are not carried.

namespace {

void PutBE32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBE32(const uint8_t* in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
           uint32_t{in[3]};
}

// The wire has no mark for encryption, so both ends must agree on whether a cipher is ready.
bool Encrypts(const SessionCipher* cipher) {
    return cipher != nullptr && cipher->IsReady();
}

}  // namespace

AudioSample::AudioSample(const void* data, uint32_t length, int32_t kind, int32_t sampleRate,
                         uint8_t channels, uint8_t bitsPerChannel, int32_t framesPerPacket,
                         int32_t formatFlags, int32_t bytesPerPacket, int32_t bytesPerFrame)
    : m_data(data, length),
      m_kind(kind),
      m_sampleRate(sampleRate),
      m_channels(channels),
      m_bitsPerChannel(bitsPerChannel),
      m_framesPerPacket(framesPerPacket),
      m_formatFlags(formatFlags),
      m_bytesPerPacket(bytesPerPacket),
      m_bytesPerFrame(bytesPerFrame) {}

// Summed in 64 bits so a long payload cannot wrap; padding is counted even when nothing will be
// encrypted.
uint64_t AudioSample::MaxSerializedLength() const {
    return uint64_t{kHeaderLength} + m_data.Length() + kMaxPadding;
}

// Does no bounds check: out must have room for the result, for which MaxSerializedLength gives the
// size to reserve.
uint32_t AudioSample::Serialize(uint8_t* out, SessionCipher* cipher) const {
    ByteBuffer encrypted;
    const ByteBuffer* payload = &m_data;
    if (Encrypts(cipher)) {
        encrypted = cipher->EncryptWithSequence(m_data, static_cast<uint32_t>(m_sequence));
        payload = &encrypted;
    }
    // Taken after encryption, because the header must state the bytes that follow, not the plain
    // length.
    const uint32_t length = payload->Length();
    PutBE32(out, static_cast<uint32_t>(m_sequence));
    out[4] = static_cast<uint8_t>(m_kind);
    PutBE32(out + 5, static_cast<uint32_t>(m_sampleRate));
    out[9] = m_channels;
    out[10] = m_bitsPerChannel;
    PutBE32(out + 11, static_cast<uint32_t>(m_framesPerPacket));
    PutBE32(out + 15, static_cast<uint32_t>(m_formatFlags));
    PutBE32(out + 19, length);
    if (length != 0)
        std::memcpy(out + kHeaderLength, payload->Data(), length);
    return kHeaderLength + length;
}

// Returns the bytes consumed, or 0 on refusal, which leaves the sample unchanged. With 30 bytes
// available and a 23-byte header, a length of 7 returns 30 and a length of 8 is refused.
int32_t AudioSample::Parse(const uint8_t* in, uint32_t available, SessionCipher* cipher) {
    if (in == nullptr || available < kHeaderLength)
        return 0;
    const uint32_t length = GetBE32(in + 19);
    // Compared against what arrived before anything is allocated; the wire
    // length must also fit the int32 result.
    if (length > available - kHeaderLength || length > ByteBuffer::kMaxLength - kHeaderLength)
        return 0;

    ByteBuffer payload(in + kHeaderLength, length);
    const int32_t sequence = static_cast<int32_t>(GetBE32(in));
    if (Encrypts(cipher))
        payload = cipher->DecryptWithSequence(payload, static_cast<uint32_t>(sequence));

    m_data = std::move(payload);
    m_sequence = sequence;
    m_kind = in[4];
    m_sampleRate = static_cast<int32_t>(GetBE32(in + 5));
    m_channels = in[9];
    m_bitsPerChannel = in[10];
    m_framesPerPacket = static_cast<int32_t>(GetBE32(in + 11));
    m_formatFlags = static_cast<int32_t>(GetBE32(in + 15));
    return static_cast<int32_t>(kHeaderLength + length);
}

// Copies the first sample of each frame. For 16-bit stereo, 10 bytes make two 4-byte frames,
// giving 4 bytes out; the incomplete last frame is dropped.
void AudioSample::KeepFirstChannel() {
    const uint32_t sampleBytes = m_bitsPerChannel / 8u;
    if (m_channels < 2 || sampleBytes < 1)
        return;
    const uint32_t frameBytes = m_channels * sampleBytes;
    const uint32_t frames = m_data.Length() / frameBytes;
    std::vector<uint8_t> mono(static_cast<size_t>(frames) * sampleBytes);
    const uint8_t* in = m_data.Data();
    for (uint32_t f = 0; f < frames; ++f)
        std::memcpy(mono.data() + static_cast<size_t>(f) * sampleBytes,
                    in + static_cast<size_t>(f) * frameBytes, sampleBytes);
    m_data.Set(mono.data(), static_cast<unsigned>(mono.size()));
    m_channels = 1;
    m_bytesPerFrame = static_cast<int32_t>(sampleBytes);
    // Wrapping product: frames per packet comes from outside.
    m_bytesPerPacket = static_cast<int32_t>(sampleBytes * static_cast<uint32_t>(m_framesPerPacket));
}

void AudioSample::ConvertInt16ToFloat() {
    if (m_bytesPerFrame != 2 || m_bitsPerChannel != 16)
        return;
    const uint32_t count = m_data.Length() / 2;
    if (uint64_t{count} * 4 > ByteBuffer::kMaxLength)
        return;
    std::vector<float> values(count);
    const uint8_t* in = m_data.Data();
    for (uint32_t i = 0; i < count; ++i) {
        int16_t x;
        // Copied bytewise because the buffer need not be aligned for int16_t.
        std::memcpy(&x, in + static_cast<size_t>(i) * 2, sizeof x);
        // Maps -32768 to -1.0 and 16384 to 0.5.
        values[i] = std::clamp(static_cast<float>(x) * (1.0f / 32768.0f), -1.0f, 1.0f);
    }
    m_data.Set(values.data(), count * 4);
    m_bitsPerChannel = 32;
    m_framesPerPacket = 1;
    m_bytesPerPacket = 4;
    m_bytesPerFrame = 4;
}

void AudioSample::ToMonoFloat() {
    // Must come first: it brings 16-bit stereo from 4 bytes per frame to the 2 that the conversion
    // checks for.
    KeepFirstChannel();
    ConvertInt16ToFloat();
}

}  // namespace vyra
