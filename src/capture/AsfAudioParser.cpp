/*
 * Turns a camera's ASF byte stream into PCM audio samples, one step at a time from the front of
 * the caller's buffer. Feed keeps calling a step until one asks for more bytes: top-level objects
 * first, then data packets once a data object has been accepted. The header's packet size, stream
 * number and block alignment are stored in members, checked once when the data object arrives, and
 * relied on unchecked by the packet step. A stream that fails those checks is refused and its
 * bytes are discarded until Reset.
 */
#include "capture/AsfAudioParser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "media/AudioSample.h"
#include "media/CameraStatusTable.h"

namespace vyra {

namespace {

using Guid = std::array<uint8_t, 16>;

// GUIDs in their stored byte order: the first three fields little-endian,
// the last eight bytes as written.
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFilePropertiesObject = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kStreamPropertiesObject = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kHeaderExtensionObject = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                              0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr Guid kNoErrorCorrection = {0x00, 0x57, 0xFB, 0x20, 0x55, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// Reads 16 bytes at the given place, so callers first make sure that an object's 24-byte header or
// the larger extent they need is there.
bool IsGuid(const uint8_t* at, const Guid& guid) {
    return std::memcmp(at, guid.data(), guid.size()) == 0;
}

// Offsets within the objects the parser reads.
constexpr uint32_t kHeaderObjectCountOffset = 24;
// The 24-byte object header, the 4-byte object count and two further bytes that are not read: 24 +
// 4 + 2 = 30.
constexpr uint32_t kHeaderObjectsStart = 30;
constexpr uint32_t kMinPacketSizeOffset = 92;
constexpr uint32_t kMaxPacketSizeOffset = 96;
constexpr uint32_t kFilePropertiesSize = 104;
constexpr uint32_t kStreamTypeOffset = 24;
constexpr uint32_t kErrorCorrectionTypeOffset = 40;
constexpr uint32_t kStreamFlagsOffset = 72;
constexpr uint32_t kBlockAlignmentOffset = 90;
// The wave format starts at 78 and is 18 bytes long, so it ends at 96; the block alignment sits 12
// bytes into it, at 90.
constexpr uint32_t kWaveFormatEnd = 96;

// Packet layout: length type flags, property flags, stream number.
constexpr uint32_t kLengthTypeOffset = 3;
constexpr uint32_t kPropertyFlagsOffset = 4;
constexpr uint32_t kStreamNumberOffset = 13;
// Both flag bytes must match exactly, because kPayloadOffset holds only for packets laid out this
// way.
constexpr uint8_t kLengthTypeFlags = 0x10;
constexpr uint8_t kPropertyFlags = 0x7D;

// Indexed by the whole 4-bit code. Bit 3 is only the sign, so both halves are equal: magnitudes 0
// to 3 shrink the step slowly, 4 to 7 enlarge it quickly.
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
// The last index is 88, which must stay equal to kMaxStepIndex, the bound of every lookup.
constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

uint16_t Swap16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t Swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xff00u) | ((value << 8) & 0xff0000u) | (value << 24);
}

// Swaps the bytes within each half and exchanges the halves.
uint64_t Swap64(uint64_t value) {
    return (static_cast<uint64_t>(Swap32(static_cast<uint32_t>(value))) << 32) |
           Swap32(static_cast<uint32_t>(value >> 32));
}

}  // namespace

AsfAudioParser::AsfAudioParser() : m_swapBytes(IsBigEndianHost()) {}

// The byte order belongs to the host and not to the stream, so m_swapBytes is left alone. Clearing
// m_refused gives the next connection a fresh chance.
void AsfAudioParser::Reset() {
    m_packetSize = 0;
    m_inData = false;
    m_blockAlignment = 0;
    m_streamNumber = 0;
    m_refused = false;
}

uint16_t AsfAudioParser::FromLittleEndian16(uint16_t value) const {
    return m_swapBytes ? Swap16(value) : value;
}

uint32_t AsfAudioParser::FromLittleEndian32(uint32_t value) const {
    return m_swapBytes ? Swap32(value) : value;
}

uint64_t AsfAudioParser::FromLittleEndian64(uint64_t value) const {
    return m_swapBytes ? Swap64(value) : value;
}

// Copies through memcpy because fields in the stream can lie at unaligned addresses.
uint16_t AsfAudioParser::Read16(const uint8_t* at) const {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return FromLittleEndian16(value);
}

uint32_t AsfAudioParser::Read32(const uint8_t* at) const {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return FromLittleEndian32(value);
}

uint64_t AsfAudioParser::Read64(const uint8_t* at) const {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return FromLittleEndian64(value);
}

// The loop ends because every step that returns kGoOn has removed bytes: at least 30 for a header,
// 50 for a data object, and a whole packet otherwise, whose size IsPlayable has shown to be
// nonzero.
void AsfAudioParser::Feed(int cameraIndex, ByteBuffer& buffer) {
    for (;;) {
        if (m_refused) {
            // Nothing of this stream can be played; its bytes only go.
            buffer.RemoveFront(buffer.Length());
            return;
        }
        const Step step = m_inData ? ParsePacket(cameraIndex, buffer) : ParseTopLevelObject(buffer);
        if (step == Step::kNeedMore)
            return;
    }
}

void AsfAudioParser::Refuse(ByteBuffer& buffer, const char* why) {
    LogMessage(why, 4);
    buffer.RemoveFront(buffer.Length());
    Reset();
    // Set after Reset, which would otherwise clear it again.
    m_refused = true;
}

AsfAudioParser::Step AsfAudioParser::ParseTopLevelObject(ByteBuffer& buffer) {
    const uint32_t length = buffer.Length();
    if (length < kObjectHeaderSize)
        return Step::kNeedMore;
    const uint8_t* data = buffer.Data();
    if (IsGuid(data, kHeaderObject)) {
        const uint64_t size = Read64(data + 16);
        // Both bounds are checked on the 64-bit value, so the sum below cannot wrap and the later
        // narrowing to unsigned loses nothing.
        if (size < kHeaderObjectsStart || size > kMaxHeaderObjectSize) {
            Refuse(buffer, "ASF header object size is invalid");
            return Step::kNeedMore;
        }
        // The next object's GUID and size must be buffered too: a header of 5000 bytes is parsed
        // once 5024 have arrived.
        if (length < size + kObjectHeaderSize)
            return Step::kNeedMore;
        LogMessage("ASF_Header_Object", 4);
        ParseHeaderObjects(data, size);
        buffer.RemoveFront(static_cast<unsigned>(size));
        return Step::kGoOn;
    }
    if (IsGuid(data, kDataObject)) {
        // A live stream's data object names no usable size (often the whole
        // file to come), so only its fixed part is taken off.
        if (length < kDataObjectHeaderSize)
            return Step::kNeedMore;
        LogMessage("ASF_Data_Object", 4);
        // The last check before packets are read. A data object without a usable header before it
        // is refused here as well, since the block alignment is then still 0.
        if (!IsPlayable()) {
            Refuse(buffer, "ASF audio stream is not supported");
            return Step::kNeedMore;
        }
        buffer.RemoveFront(kDataObjectHeaderSize);
        m_inData = true;
        return Step::kGoOn;
    }
    // Anything else (an error page, a stream joined midway) cannot be walked;
    // dropping it keeps the buffer small and the thread moving.
    LogMessage("UNKNOWN TOP LEVEL OBJECT GUID", 4);
    // Unlike Refuse, this leaves the parser ready for a header at the front of a later chunk.
    // Values from an earlier header are forgotten, so packets need a new one.
    buffer.RemoveFront(length);
    Reset();
    return Step::kNeedMore;
}

// Walks the objects inside a completely buffered header. The count from the stream is only an
// upper limit; the size checks end the walk earlier if the objects run out. What was read before a
// malformed object is kept, and IsPlayable later decides whether it is enough.
void AsfAudioParser::ParseHeaderObjects(const uint8_t* header, uint64_t size) {
    const uint32_t count = Read32(header + kHeaderObjectCountOffset);
    uint64_t position = kHeaderObjectsStart;
    for (uint32_t i = 0; i < count; ++i) {
        // Cannot wrap: the caller guarantees a size of at least 30, and position never moves past
        // size.
        if (size - position < kObjectHeaderSize)
            return;
        const uint8_t* object = header + position;
        const uint64_t objectSize = Read64(object + 16);
        // Every object lies inside the header, and every field inside its
        // object.
        if (objectSize < kObjectHeaderSize || objectSize > size - position)
            return;
        if (IsGuid(object, kFilePropertiesObject)) {
            LogMessage("ASF_File_Properties_Object", 4);
            if (objectSize >= kFilePropertiesSize) {
                // Packets are cut by the minimum size alone; the maximum is only logged.
                m_packetSize = Read32(object + kMinPacketSizeOffset);
                LogMessageFormat(4, "Min and Max Data Packet Sizes: %u %u", m_packetSize,
                                 Read32(object + kMaxPacketSizeOffset));
            }
        } else if (IsGuid(object, kStreamPropertiesObject)) {
            LogMessage("ASF_Stream_Properties_Object", 4);
            // The size test comes first because it covers all the reads that follow. If several
            // audio streams qualify, the last one wins.
            if (objectSize >= kWaveFormatEnd && IsGuid(object + kStreamTypeOffset, kAudioMedia) &&
                IsGuid(object + kErrorCorrectionTypeOffset, kNoErrorCorrection)) {
                m_streamNumber = static_cast<uint8_t>(Read16(object + kStreamFlagsOffset) & 0x7F);
                m_blockAlignment = Read16(object + kBlockAlignmentOffset);
                LogMessageFormat(4, "Block alignment: %u", static_cast<unsigned>(m_blockAlignment));
            }
        } else if (IsGuid(object, kHeaderExtensionObject)) {
            LogMessage("ASF_Header_Entension_Object", 4);
        } else {
            LogMessage("UNKNOWN HEADER OBJECT GUID", 4);
        }
        // Unknown objects are stepped over by their own size, and so is a header extension, whose
        // inner objects are not visited.
        position += objectSize;
    }
}

// Makes ParsePacket's fixed offsets valid. An alignment of 4 is the least that holds a block's own
// header and gives one sample. With an alignment of 256 a packet needs 31 + 4 * 256 = 1055 bytes;
// bytes beyond that are allowed and ignored.
bool AsfAudioParser::IsPlayable() const {
    if (m_blockAlignment < kMinBlockAlignment)
        return false;
    const uint64_t needed = kPayloadOffset + uint64_t{kBlocksPerPacket} * m_blockAlignment;
    return m_packetSize >= needed && m_packetSize <= kMaxPacketSize;
}

AsfAudioParser::Step AsfAudioParser::ParsePacket(int cameraIndex, ByteBuffer& buffer) {
    if (buffer.Length() < m_packetSize)
        return Step::kNeedMore;
    const uint8_t* packet = buffer.Data();
    // The top bit is not part of the stream number, so it is masked off here as it was when the
    // header was read.
    if ((packet[kStreamNumberOffset] & 0x7F) != m_streamNumber) {
        buffer.RemoveFront(m_packetSize);
        return Step::kGoOn;
    }
    if (packet[kLengthTypeOffset] != kLengthTypeFlags ||
        packet[kPropertyFlagsOffset] != kPropertyFlags) {
        // Skipped, so one odd packet neither stops the stream nor piles up.
        LogMessage("Audio Data Packet Header is invalid", 4);
        buffer.RemoveFront(m_packetSize);
        return Step::kGoOn;
    }
    // An alignment of 256 gives 505 samples, about 63 ms at 8 kHz. DecodeBlock fills every
    // element, so one vector serves all four blocks.
    const size_t sampleCount = SamplesPerBlock(m_blockAlignment);
    std::vector<int16_t> pcm(sampleCount);
    for (uint32_t block = 0; block < kBlocksPerPacket; ++block) {
        DecodeBlock(packet + kPayloadOffset + block * m_blockAlignment, m_blockAlignment,
                    pcm.data());
        // Host order is what the sample expects.
        AudioSample sample(pcm.data(), static_cast<uint32_t>(sampleCount * 2),
                           AudioSample::kKindPcm, 8000, 1, 16, 1, 12, 2, 2);
        sample.ToMonoFloat();
        CameraStatusTable::PushAudioSample(cameraIndex, std::move(sample));
    }
    // Only now, because packet points into the buffer.
    buffer.RemoveFront(m_packetSize);
    return Step::kGoOn;
}

// Each block carries its own starting predictor and step index, so a skipped packet does not
// disturb later ones. The starting predictor is itself the first sample, and each byte from the
// fifth on adds two: 1 + 2 * (alignment - 4). From predictor 0 and index 0, the byte 0x07 gives
// code 7, a difference of 0 + 7 + 3 + 1 = 11 and index 8, then code 0, a difference of 16 >> 3 = 2
// and the sample 13.
void AsfAudioParser::DecodeBlock(const uint8_t* block, uint16_t alignment, int16_t* out) {
    // The cast to 16 bits restores the sign: the bytes FF FF mean -1, not 65535.
    int predictor = static_cast<int16_t>(static_cast<uint16_t>(block[0] | (block[1] << 8)));
    // The stored byte can be as high as 255, far past the end of the step table.
    int index = std::min<int>(block[2], kMaxStepIndex);
    int step = kStepTable[index];
    size_t written = 0;
    out[written++] = static_cast<int16_t>(predictor);
    for (uint32_t i = 4; i < alignment; ++i) {
        // The low half of the byte is the earlier sample.
        for (const int code : {block[i] & 0x0F, block[i] >> 4}) {
            // The reference shift-add arithmetic, not a multiplication: the
            // two differ in the low bits.
            int difference = step >> 3;
            if (code & 4)
                difference += step;
            if (code & 2)
                difference += step >> 1;
            if (code & 1)
                difference += step >> 2;
            if (code & 8)
                difference = -difference;
            predictor = std::clamp(predictor + difference, -32768, 32767);
            out[written++] = static_cast<int16_t>(predictor);
            // The new index affects the next code only; this one used the old step.
            index = std::clamp(index + kIndexTable[code], 0, kMaxStepIndex);
            step = kStepTable[index];
        }
    }
}

}  // namespace vyra
