#include "core/HexText.h"

namespace vyra {
namespace {

constexpr size_t kDigestBytes = 20;

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string HexString(const void* data, unsigned length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    if (data == nullptr || length == 0)
        return text;
    const auto* bytes = static_cast<const uint8_t*>(data);
    text.resize(size_t{length} * 2);
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return text;
}

std::string HexString(const ByteBuffer& buffer) {
    return HexString(buffer.Data(), buffer.Length());
}

bool DecodeHexPairs(std::string_view text, uint8_t* out) {
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

ByteBuffer HashFromHex(std::string_view hex) {
    ByteBuffer digest;
    if (hex.size() < 2 * kDigestBytes)
        return digest;
    digest.Set(nullptr, kDigestBytes);
    if (!DecodeHexPairs(hex.substr(0, 2 * kDigestBytes), digest.Data()))
        digest.Free();
    return digest;
}

}  // namespace vyra
