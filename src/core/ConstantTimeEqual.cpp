#include "core/ConstantTimeEqual.h"

#include <cstdint>

namespace vyra {

bool ConstantTimeEqual(const void* a, const void* b, size_t length) {
    // volatile keeps the compiler from turning the loop into an early-exit
    // memcmp.
    const volatile uint8_t* left = static_cast<const volatile uint8_t*>(a);
    const volatile uint8_t* right = static_cast<const volatile uint8_t*>(b);
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference = static_cast<uint8_t>(difference | (left[i] ^ right[i]));
    return difference == 0;
}

}  // namespace vyra
