/*
 * Adapts the platform's Base64 functions to the core's types, giving empty text for a length not
 * above zero.
 */
#include "core/Base64Codec.h"

#include "platform/Base64.h"

namespace vyra {

std::string Base64Encode(const uint8_t* data, int length) {
    if (length <= 0)
        return {};
    return Base64EncodeBytes(data, static_cast<size_t>(length));
}

std::string Base64Decode(const std::string& text) {
    return Base64DecodeText(text);
}

}  // namespace vyra
