// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyra {

// ((length + 2) / 3) * 4 characters.
std::string Base64EncodeBytes(const uint8_t* data, size_t length);

// Decodes up to the first "=" or the first character outside the alphabet;
// a final group of 2 or 3 characters yields 1 or 2 bytes (a lone final
// character carries fewer than 8 bits and yields nothing).
std::string Base64DecodeText(std::string_view text);

}  // namespace vyra
