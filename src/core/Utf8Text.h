// Cutting texts to a length without splitting a UTF-8 sequence, so stored
// JSON stays valid. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyra {

// The longest prefix of at most maxBytes bytes that ends on a code-point boundary.
std::string Utf8PrefixBytes(std::string_view text, size_t maxBytes);

// The first maxCodePoints code points (bytes that are not valid UTF-8 count one each).
std::string Utf8PrefixCodePoints(std::string_view text, size_t maxCodePoints);

}  // namespace vyra
