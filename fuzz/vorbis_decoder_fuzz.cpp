// VorbisDecoder on a viewer's talk-back: arbitrary header packets, then
// arbitrary audio packets, as a viewer session hands them over. Checks that
// nothing crashes, that a decoder that was not set up gives no audio, and
// that what comes out is whole float values, bounded by the largest Vorbis
// block, with the packet's sequence.
//
// Input: byte 0 = mode. With bit 0 set the headers are the system encoder's
// own (mono, 16000 Hz), so the packets reach synthesis; otherwise byte 1 is
// the header count (mod 5) and each header follows as a 2-byte big-endian
// length and its bytes. The rest is packets, each a 2-byte big-endian length
// and its bytes (the last one cut short at the end of the input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ByteBuffer.h"
#include "media/AudioSample.h"
#include "media/VorbisDecoder.h"
#include "media/VorbisEncoder.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_at >= m_size; }
    uint8_t Byte() { return AtEnd() ? 0 : m_data[m_at++]; }
    // A length-prefixed chunk, cut to what is left.
    vyra::ByteBuffer Chunk() {
        const size_t wanted = (size_t{Byte()} << 8) | Byte();
        const size_t length = std::min(wanted, m_size - std::min(m_at, m_size));
        vyra::ByteBuffer chunk(m_data + m_at, static_cast<unsigned>(length));
        m_at += length;
        return chunk;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

const std::vector<vyra::ByteBuffer>& EncoderHeaders() {
    static const std::vector<vyra::ByteBuffer> headers = [] {
        vyra::VorbisEncoder encoder;
        encoder.Init(16000);
        return encoder.HeaderPackets();
    }();
    return headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t mode = in.Byte();
    std::vector<vyra::ByteBuffer> headers;
    if (mode & 1) {
        headers = EncoderHeaders();
        Check(headers.size() == 3);
    } else {
        const int count = in.Byte() % 5;
        for (int i = 0; i < count; ++i) headers.push_back(in.Chunk());
    }

    vyra::VorbisDecoder decoder;
    const bool ready = decoder.InitVorbis(headers);
    Check(ready == decoder.IsInitialized());
    if (headers.size() != 3)
        Check(!ready);

    for (int32_t sequence = 3; !in.AtEnd(); ++sequence) {
        const vyra::ByteBuffer bytes = in.Chunk();
        vyra::AudioSample packet(bytes.Data(), bytes.Length(), vyra::AudioSample::kKindVorbisPacket,
                                 16000, 1, 0, 0, 0, 0, 0);
        packet.SetSequence(sequence);
        const vyra::AudioSample out = decoder.Decode(packet);
        Check(out.Sequence() == sequence);
        Check(out.Data().Length() % 4 == 0);
        Check(out.Data().Length() <= 8192 * 4);
        if (!ready)
            Check(out.Data().Length() == 0);
    }
    return 0;
}
