// Hexadecimal and Base64 text decoders on arbitrary input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/Base64Codec.h"
#include "core/ByteBuffer.h"
#include "core/HexText.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Lowers only ASCII A to Z, whatever the locale, so expected text can be compared with the
// lowercase digits ToHexString gives.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The buffer must be empty or hold one byte per two characters, rounded down: five characters give
// 0 or 2 bytes. An odd last character is then left out of the round trip, which compares Length()
// * 2 characters.
void CheckHexConstructor(const std::string& text) {
    const char* hex = text.c_str();  // stops at an embedded 0, as a C string would
    const size_t characters = std::strlen(hex);
    const vyra::ByteBuffer buffer(hex);
    Check(buffer.Length() == 0 || buffer.Length() == characters / 2);
    if (buffer.Length() > 0) {
        // Reads one byte past the length on purpose: a filled buffer must keep a zero there.
        Check(buffer.Data()[buffer.Length()] == 0);
        Check(buffer.ToHexString() == Lower(std::string_view(hex, buffer.Length() * 2)));
    }
}

// A digest is all or nothing, 0 or 20 bytes. Text beyond 40 characters may follow it, so only the
// first 40 are compared.
void CheckHashFromHex(std::string_view text) {
    const vyra::ByteBuffer digest = vyra::HashFromHex(text);
    Check(digest.Length() == 0 || digest.Length() == 20);
    if (digest.Length() == 20)
        Check(digest.ToHexString() == Lower(text.substr(0, 40)));
}

void CheckBase64(const std::string& text) {
    const std::string decoded = vyra::Base64Decode(text);
    size_t valid = 0;  // the prefix the decoder reads
    while (valid < text.size() && IsBase64Character(text[valid])) ++valid;
    // Each whole group of four gives 3 bytes, and 1, 2 or 3 characters left over give 0, 1 or 2.
    // Seven valid characters give 3 + 2 = 5 bytes.
    Check(decoded.size() == valid / 4 * 3 + (valid % 4 == 0 ? 0 : valid % 4 - 1));

    const std::string encoded = vyra::Base64Encode(reinterpret_cast<const uint8_t*>(decoded.data()),
                                                   static_cast<int>(decoded.size()));
    // Padding rounds the length up to a whole group, so 5 bytes encode to 8 characters.
    Check(encoded.size() == (decoded.size() + 2) / 3 * 4);
    // Whole groups come back character for character; the bytes always do.
    Check(encoded.compare(0, valid / 4 * 4, text, 0, valid / 4 * 4) == 0);
    Check(vyra::Base64Decode(encoded) == decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckHexConstructor(text);
    CheckHashFromHex(text);
    CheckBase64(text);
    return 0;
}
