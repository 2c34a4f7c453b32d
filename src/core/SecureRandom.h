// Random bytes others must not guess (run identifiers, keys, nonces), from
// the kernel's generator. Safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace vyra {

// Fills out completely; false (out unspecified) only when the kernel's
// generator cannot be read.
bool FillSecureRandom(std::span<uint8_t> out);

}  // namespace vyra
