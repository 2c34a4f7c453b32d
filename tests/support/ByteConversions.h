// Conversions between the system's ByteBuffer and the byte vectors and
// spans the test peers speak in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/ByteBuffer.h"

namespace vyra::test {

inline std::vector<uint8_t> ToBytes(const ByteBuffer& buffer) {
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.Length());
}

inline ByteBuffer ToBuffer(const std::vector<uint8_t>& bytes) {
    return ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}

inline std::span<const uint8_t> Span(const ByteBuffer& buffer) {
    return {buffer.Data(), buffer.Length()};
}

}  // namespace vyra::test
