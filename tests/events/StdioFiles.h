// Test scaffolding: standard I/O files holding given bytes, and their
// contents read back, for the block-file readers and writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace vyra::test {

// A temporary file holding bytes, positioned at its start; null on failure.
inline FILE* FileWith(const std::vector<uint8_t>& bytes) {
    FILE* file = std::tmpfile();
    if (file != nullptr) {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
    }
    return file;
}

inline std::vector<uint8_t> Contents(FILE* file) {
    std::vector<uint8_t> bytes;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

}  // namespace vyra::test
