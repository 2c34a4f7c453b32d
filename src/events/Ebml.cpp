/*
 * Turns integers into big-endian bytes and back, in two forms: length-marked ones, whose first
 * byte tells how many bytes belong to them, and plain ones of a width the caller gives. The
 * element writers join the two: a plain id, a length-marked size, then the payload. Each size
 * function has to agree with its writer, or sizes added up ahead of writing would be off.
 */
#include "events/Ebml.h"

#include <cstring>

#include "core/Log.h"

namespace vyra {

int64_t EBML::ReadEncodedUInt(FILE* stream) {
    const int first = std::fgetc(stream);
    if (first == EOF) {
        LogMessage("EBML::ReadEncodedUInt() - reached end of file", 4);
        return -1;
    }
    if (first == 0) {
        LogMessage("EBML::ReadEncodedUInt() - invalid element size, exiting", 4);
        return -1;
    }
    // A first byte of 0x40 has 25 leading zeros as a 32-bit number, so the length is 2. Zero had
    // to be refused above because __builtin_clz is undefined for it.
    const int length = __builtin_clz(static_cast<unsigned>(first)) - 23;  // 1..8
    // The mask drops the marker bit: 0x40 0x7F gives 0x40 & 0x3F = 0, then 127.
    uint64_t value = static_cast<unsigned>(first) & (0xffu >> length);
    for (int i = 1; i < length; ++i) {
        const int next = std::fgetc(stream);
        if (next == EOF) {
            LogMessage("EBML::ReadEncodedUInt() - reached end of file", 4);
            return -1;
        }
        value = (value << 8) | static_cast<unsigned>(next);
    }
    return static_cast<int64_t>(value);
}

int EBML::DecodeUInt(const uint8_t* data, size_t available, uint64_t& value) {
    if (available == 0 || data[0] == 0)
        return 0;
    const int length = __builtin_clz(static_cast<unsigned>(data[0])) - 23;  // 1..8
    if (available < static_cast<size_t>(length))
        return 0;
    uint64_t decoded = data[0] & (0xffu >> length);
    for (int i = 1; i < length; ++i) decoded = (decoded << 8) | data[i];
    // Assigned only once the whole integer is decoded, so a return of 0 leaves the caller's
    // variable alone.
    value = decoded;
    return length;
}

int EBML::EncodedUIntSize(uint64_t value) {
    // The all-ones pattern stays free at each length: 126 fits one byte, 127 needs two.
    for (int length = 1; length < 8; ++length)
        if (value <= (uint64_t{1} << (7 * length)) - 2)
            return length;
    return 8;
}

int EBML::EncodeUInt(uint64_t value, uint8_t* out) {
    if (value > kMaxEncodedUInt)
        return 0;
    const int length = EncodedUIntSize(value);
    for (int i = length - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
    // The marker cannot overlap a value bit, as EncodedUIntSize left the top length bits of the
    // first byte clear; 127 becomes 0x40 0x7F.
    out[0] |= static_cast<uint8_t>(0x80 >> (length - 1));
    return length;
}

ByteBuffer EBML::EncodeUInt(uint64_t value) {
    uint8_t bytes[8];
    const int length = EncodeUInt(value, bytes);
    return length > 0 ? ByteBuffer(bytes, static_cast<unsigned>(length)) : ByteBuffer();
}

bool EBML::WriteEncodedUInt(uint64_t value, FILE* stream) {
    uint8_t bytes[8];
    const int length = EncodeUInt(value, bytes);
    return length > 0 && std::fwrite(bytes, 1, static_cast<size_t>(length), stream) ==
                             static_cast<size_t>(length);
}

int64_t EBML::ReadUInt(int width, FILE* stream) {
    if (width < 1 || width > 8)
        return -1;
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const int next = std::fgetc(stream);
        if (next == EOF) {
            LogMessage("EBML::ReadUInt() - reached end of file", 4);
            return -1;
        }
        value = (value << 8) | static_cast<unsigned>(next);
    }
    return static_cast<int64_t>(value);
}

bool EBML::WriteUInt(uint64_t value, int width, FILE* stream) {
    if (width < 1 || width > 8)
        return false;
    uint8_t bytes[8];
    for (int i = width - 1; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
    return std::fwrite(bytes, 1, static_cast<size_t>(width), stream) == static_cast<size_t>(width);
}

int EBML::UIntSize(uint64_t value) {
    int width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) ++width;
    return width;
}

int EBML::IdSize(uint32_t id) {
    return id < 256 ? 1 : 2;
}

bool EBML::WriteUIntElement(uint32_t id, uint64_t value, FILE* stream) {
    const int width = UIntSize(value);
    // 300 under an id below 256 takes four bytes: the id, 0x82 for a width of 2, then 0x01 0x2C.
    // The id is written as it stands, so it must already carry its EBML marker and fit two bytes.
    // A failed write ends the chain and may leave part of the element in the stream.
    return WriteUInt(id, IdSize(id), stream) &&
           WriteEncodedUInt(static_cast<uint64_t>(width), stream) &&
           WriteUInt(value, width, stream);
}

int EBML::UIntElementSize(uint32_t id, uint64_t value) {
    const int width = UIntSize(value);
    return IdSize(id) + EncodedUIntSize(static_cast<uint64_t>(width)) + width;
}

bool EBML::WriteStringElement(uint32_t id, const char* text, FILE* stream) {
    const size_t length = std::strlen(text);
    return WriteUInt(id, IdSize(id), stream) && WriteEncodedUInt(length, stream) &&
           std::fwrite(text, 1, length, stream) == length;
}

int EBML::StringElementSize(uint32_t id, const char* text) {
    const size_t length = std::strlen(text);
    return IdSize(id) + EncodedUIntSize(length) + static_cast<int>(length);
}

}  // namespace vyra
