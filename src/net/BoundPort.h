// The local port a socket descriptor is bound to. Safe from any thread.
#pragma once

#include <cstdint>

namespace vyra {

// The host-order port of the descriptor's local address; 0 for -1 or on failure.
uint16_t BoundPort(int descriptor);

}  // namespace vyra
