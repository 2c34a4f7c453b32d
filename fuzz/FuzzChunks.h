// Fuzz input for parsers fed byte chunks: the first byte gives up to 15
// chunk sizes (the next bytes, each + 1), the rest is the stream itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vyra::fuzz {

struct ChunkedInput {
    std::vector<size_t> chunks;
    const uint8_t* stream = nullptr;
    size_t length = 0;
};

inline std::optional<ChunkedInput> SplitChunkedInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return std::nullopt;
    const size_t count = data[0] % 16;
    if (size < 1 + count)
        return std::nullopt;
    ChunkedInput input;
    for (size_t i = 0; i < count; ++i) input.chunks.push_back(size_t{data[1 + i]} + 1);
    input.stream = data + 1 + count;
    input.length = size - 1 - count;
    return input;
}

}  // namespace vyra::fuzz
