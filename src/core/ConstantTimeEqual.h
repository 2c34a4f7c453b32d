// Comparison of secrets (account hashes, run identifiers, keys) whose time
// does not depend on where the first difference lies. Pure; safe from any
// thread.
#pragma once

#include <cstddef>

namespace vyra {

// Whether the length bytes at a and at b are equal; always reads all of them.
bool ConstantTimeEqual(const void* a, const void* b, size_t length);

}  // namespace vyra
