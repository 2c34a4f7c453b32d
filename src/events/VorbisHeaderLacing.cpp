/*
 * Packs Vorbis header packets into one buffer and splits them again, with a check on top that
 * accepts only a proper three-header set. The last packet's size is never stored, so both
 * directions must agree that it is whatever remains. Splitting checks every bound before it copies
 * a packet, since its input may come from a damaged file.
 */
#include "events/VorbisHeaderLacing.h"

#include <cstring>

namespace vyra {

ByteBuffer LaceVorbisHeaders(const std::vector<ByteBuffer>& packets) {
    if (packets.empty() || packets.size() > 256)
        return {};
    // Counts the exact size first, so the writes below need no bounds checks. Packets of 30, 300
    // and 4000 bytes need 1 count byte, 1 + 2 lacing bytes and 4330 data bytes, 4334 in all.
    uint64_t total = 1;
    for (size_t i = 0; i < packets.size(); ++i)
        total += packets[i].Length() + (i + 1 < packets.size() ? packets[i].Length() / 255 + 1 : 0);
    if (total > ByteBuffer::kMaxLength)
        return {};
    ByteBuffer laced(static_cast<unsigned>(total));
    if (laced.Length() != total)
        return {};
    uint8_t* out = laced.Data();
    *out++ = static_cast<uint8_t>(packets.size() - 1);
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        uint32_t size = packets[i].Length();
        // Uses >= so that a size of exactly 255 still gets its closing remainder byte, 0.
        for (; size >= 255; size -= 255) *out++ = 0xff;
        *out++ = static_cast<uint8_t>(size);
    }
    for (const ByteBuffer& packet : packets) {
        if (packet.Length() > 0)
            std::memcpy(out, packet.Data(), packet.Length());
        out += packet.Length();
    }
    return laced;
}

bool UnlaceVorbisHeaders(const ByteBuffer& laced, std::vector<ByteBuffer>& packets) {
    packets.clear();
    const uint8_t* in = laced.Data();
    const uint64_t length = laced.Length();
    if (length == 0)
        return false;
    const size_t count = size_t{in[0]} + 1;
    uint64_t at = 1;
    std::vector<uint64_t> sizes;
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < count; ++i) {
        uint64_t size = 0;
        for (;;) {
            if (at >= length)
                return false;
            const uint8_t byte = in[at++];
            size += byte;
            if (byte != 0xff)
                break;
        }
        sizes.push_back(size);
        sum += size;
    }
    // at never exceeds length here, so the subtraction cannot wrap below zero.
    if (sum > length - at)
        return false;
    // The unstored last size: of 4334 bytes with at = 4 and sum = 330, 4000 remain.
    sizes.push_back(length - at - sum);
    for (const uint64_t size : sizes) {
        packets.emplace_back(in + at, static_cast<unsigned>(size));
        at += size;
    }
    return true;
}

bool IsVorbisHeaderSet(const ByteBuffer& laced) {
    if (laced.Length() > kMaxVorbisHeaderLength)
        return false;
    std::vector<ByteBuffer> packets;
    if (!UnlaceVorbisHeaders(laced, packets) || packets.size() != 3)
        return false;
    const uint8_t types[3] = {1, 3, 5};
    for (int i = 0; i < 3; ++i) {
        const ByteBuffer& packet = packets[static_cast<size_t>(i)];
        // The length test comes first because the type byte and the six letters are read right
        // after it.
        if (packet.Length() < 7 || packet.GetByte(0) != types[i] ||
            std::memcmp(packet.Data() + 1, "vorbis", 6) != 0)
            return false;
    }
    return true;
}

}  // namespace vyra
