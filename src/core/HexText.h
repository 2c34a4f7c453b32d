// Hexadecimal text of bytes and digests, both directions. Pure functions;
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ByteBuffer.h"

namespace vyra {

// 0..15 for a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char c);

// Lower-case hexadecimal, two digits per byte, in order; empty for no bytes.
std::string HexString(const void* data, unsigned length);
std::string HexString(const ByteBuffer& buffer);

// A 20-byte digest from the first 40 characters of hex (either case). A text
// shorter than 40 characters, or one with a character among the first 40
// that is not a hexadecimal digit, gives an empty buffer.
ByteBuffer HashFromHex(std::string_view hex);

// Writes text.size() / 2 bytes to out, byte i from characters 2i and 2i+1; a
// trailing odd character is not read. False, with out partly written, when
// one of the characters read is not a hexadecimal digit.
bool DecodeHexPairs(std::string_view text, uint8_t* out);

}  // namespace vyra
