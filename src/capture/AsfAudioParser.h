// Reads the live ASF stream of the cameras whose microphone comes as IMA
// ADPCM (mono, 8 kHz): the header objects give the data packet size, the
// audio stream's number and its block alignment; every data packet of that
// stream then carries four ADPCM blocks, decoded here into 16-bit PCM
// samples for the live-state table. Not a general ASF demuxer: it relies on
// the one packet layout these cameras send and skips every other stream.
//
// Fed from the front of the camera-audio reader's receive buffer in chunks
// cut anywhere; what is not yet complete stays in the buffer, and every
// size read from the stream is capped, so the buffer stays bounded.
//
// Used only on the camera's network thread (or a fuzzer); not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ByteBuffer.h"

namespace vyra {

class AsfAudioParser {
public:
    // Bytes of an object's GUID and 64-bit size.
    static constexpr uint32_t kObjectHeaderSize = 24;
    // A header object over this size is refused.
    static constexpr uint64_t kMaxHeaderObjectSize = 1048576;
    // The data object's own fixed part before its packets.
    static constexpr uint32_t kDataObjectHeaderSize = 50;
    static constexpr uint32_t kMaxPacketSize = 65536;
    static constexpr uint16_t kMinBlockAlignment = 4;
    // Where the ADPCM blocks start in a packet, and how many it holds.
    static constexpr uint32_t kPayloadOffset = 31;
    static constexpr uint32_t kBlocksPerPacket = 4;
    static constexpr int kMaxStepIndex = 88;

    AsfAudioParser();

    // Back to the start of a stream (a new connection).
    void Reset();
    // Parses and removes from the front of buffer what is complete; every
    // decoded block goes to CameraStatusTable::PushAudioSample for the
    // camera. Returns when more bytes are needed.
    void Feed(int cameraIndex, ByteBuffer& buffer);

    uint16_t FromLittleEndian16(uint16_t value) const;
    uint32_t FromLittleEndian32(uint32_t value) const;
    uint64_t FromLittleEndian64(uint64_t value) const;

    // Decodes one block of alignment bytes (at least 4) into
    // 2 * alignment - 7 samples at out.
    static void DecodeBlock(const uint8_t* block, uint16_t alignment, int16_t* out);
    static constexpr size_t SamplesPerBlock(uint16_t alignment) {
        return 2 * static_cast<size_t>(alignment) - 7;
    }

    // State, for tests.
    bool IsInData() const { return m_inData; }
    bool IsRefused() const { return m_refused; }
    uint32_t GetPacketSize() const { return m_packetSize; }
    uint16_t GetBlockAlignment() const { return m_blockAlignment; }
    uint8_t GetStreamNumber() const { return m_streamNumber; }

private:
    enum class Step { kNeedMore, kGoOn };

    Step ParseTopLevelObject(ByteBuffer& buffer);
    void ParseHeaderObjects(const uint8_t* header, uint64_t size);
    Step ParsePacket(int cameraIndex, ByteBuffer& buffer);
    // Whether the header gave a stream this parser can read.
    bool IsPlayable() const;
    // Everything buffered goes, and so does what is left of this stream.
    void Refuse(ByteBuffer& buffer, const char* why);

    uint16_t Read16(const uint8_t* at) const;
    uint32_t Read32(const uint8_t* at) const;
    uint64_t Read64(const uint8_t* at) const;

    uint32_t m_packetSize = 0;
    bool m_inData = false;
    uint16_t m_blockAlignment = 0;
    uint8_t m_streamNumber = 0;
    bool m_swapBytes;
    bool m_refused = false;
};

}  // namespace vyra
