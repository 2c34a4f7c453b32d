// Big-endian integer encodings of the event block files: EBML length-marked
// (variable-length) unsigned integers and plain fixed-width ones, on a stdio
// stream or in memory, plus the sizes of simple EBML elements. Stateless;
// safe from any thread (each stream is used by one thread at a time).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/ByteBuffer.h"

namespace vyra {

class EBML {
public:
    // Largest value a length-marked integer holds: eight bytes, the all-ones
    // pattern being reserved.
    static constexpr uint64_t kMaxEncodedUInt = (uint64_t{1} << 56) - 2;

    // Reads one length-marked integer: the first byte's highest set bit gives
    // the length L (bit 7: 1 byte ... bit 0: 8 bytes), the value is the L
    // bytes big-endian without that bit. -1 at end of file or for a first
    // byte of 0.
    static int64_t ReadEncodedUInt(FILE* stream);
    // The same from the first available bytes of data: the bytes it takes,
    // 0 when they are fewer than its length or the first byte is 0.
    static int DecodeUInt(const uint8_t* data, size_t available, uint64_t& value);
    // Writes value in the fewest bytes L with value <= 2^(7L) - 2, marker bit
    // 0x80 >> (L - 1) set in the first byte. False when the write fails or
    // value is above kMaxEncodedUInt (nothing written then).
    static bool WriteEncodedUInt(uint64_t value, FILE* stream);
    // The L WriteEncodedUInt uses (8 for values it cannot write).
    static int EncodedUIntSize(uint64_t value);
    // The bytes WriteEncodedUInt writes; empty above kMaxEncodedUInt.
    static ByteBuffer EncodeUInt(uint64_t value);
    // Fills out (8 bytes of room) with the encoding; returns its length, 0
    // above kMaxEncodedUInt.
    static int EncodeUInt(uint64_t value, uint8_t* out);

    // A plain big-endian integer of width bytes (1..8); -1 at end of file or
    // for another width.
    static int64_t ReadUInt(int width, FILE* stream);
    // The low width bytes of value, big-endian. False when the write fails or
    // width is outside 1..8.
    static bool WriteUInt(uint64_t value, int width, FILE* stream);
    // Smallest width 1..8 that holds value.
    static int UIntSize(uint64_t value);

    // 1 for ids below 256, else 2.
    static int IdSize(uint32_t id);
    // id (IdSize bytes), UIntSize(value) as a length-marked integer, value.
    static bool WriteUIntElement(uint32_t id, uint64_t value, FILE* stream);
    static int UIntElementSize(uint32_t id, uint64_t value);
    // id, strlen(text) as a length-marked integer, the text without its NUL.
    static bool WriteStringElement(uint32_t id, const char* text, FILE* stream);
    static int StringElementSize(uint32_t id, const char* text);
};

}  // namespace vyra
