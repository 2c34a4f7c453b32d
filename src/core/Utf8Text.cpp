/*
 * Finds the cut by walking from the front one sequence at a time, so the end index only ever rests
 * between sequences; both functions share SequenceLength and differ in what they count.
 */
#include "core/Utf8Text.h"

namespace vyra {
namespace {

// Length of the well-formed UTF-8 sequence at text[at], or 1 for a stray byte.
size_t SequenceLength(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    // Continuation bytes, 0xc0, 0xc1 and anything above 0xf4 cannot start a sequence and keep
    // length 1.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
    }
    // A sequence cut off by the end of the text is stepped through byte by byte.
    if (at + length > text.size())
        return 1;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80)
            return 1;
    }
    return length;
}

}  // namespace

std::string Utf8PrefixBytes(std::string_view text, size_t maxBytes) {
    size_t end = 0;
    while (end < text.size()) {
        const size_t next = end + SequenceLength(text, end);
        // With maxBytes 2, "a" plus a two-byte character stops at 1, since next would be 3.
        if (next > maxBytes)
            break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

std::string Utf8PrefixCodePoints(std::string_view text, size_t maxCodePoints) {
    size_t end = 0;
    for (size_t count = 0; count < maxCodePoints && end < text.size(); ++count) {
        end += SequenceLength(text, end);
    }
    return std::string(text.substr(0, end));
}

}  // namespace vyra
