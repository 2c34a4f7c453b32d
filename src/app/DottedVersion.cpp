/*
 * Parses dotted version text in a single pass, failing at the first character that breaks the
 * form.
 */
#include "app/DottedVersion.h"

namespace vyra {

std::optional<DottedVersion> DottedVersion::Parse(std::string_view text) {
    DottedVersion version;
    size_t part = 0;
    size_t position = 0;
    for (;;) {
        const size_t start = position;
        uint32_t value = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' &&
               position - start < kMaxDigits) {
            value = value * 10 + static_cast<uint32_t>(text[position] - '0');
            ++position;
        }
        // No digit was read: an empty text, a sign, or a trailing dot as in "1.".
        if (position == start)
            return std::nullopt;
        version.m_parts[part++] = value;
        if (position == text.size())
            return version;
        // A tenth digit stops the loop above and lands here as a non-dot.
        if (text[position] != '.' || part == kMaxParts)
            return std::nullopt;
        ++position;
    }
}

}  // namespace vyra
