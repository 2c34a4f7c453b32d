// Base64 (RFC 4648 standard alphabet, "=" padding, no line breaks) for HTTP
// Basic authorization towards network cameras. Pure functions over the
// platform engine; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vyra {

// ((length + 2) / 3) * 4 characters; empty for a null or non-positive input.
std::string Base64Encode(const uint8_t* data, int length);

// The decoded bytes; decoding stops at the first "=" and at the first
// character outside the alphabet.
std::string Base64Decode(const std::string& text);

}  // namespace vyra
