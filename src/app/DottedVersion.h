// A version of the form "1.2.0": one to four decimal numbers joined by dots,
// compared number by number, so 1.10 is newer than 1.9 and 1.2 equals
// 1.2.0.0. Value type; safe from any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vyra {

class DottedVersion {
public:
    static constexpr size_t kMaxParts = 4;
    // Each part is at most this many digits, so it fits without overflow.
    static constexpr size_t kMaxDigits = 9;

    // Nothing unless the whole text is such a version (no signs, spaces,
    // suffixes or empty parts).
    static std::optional<DottedVersion> Parse(std::string_view text);

    auto operator<=>(const DottedVersion&) const = default;

private:
    std::array<uint32_t, kMaxParts> m_parts{};  // missing parts are 0
};

}  // namespace vyra
