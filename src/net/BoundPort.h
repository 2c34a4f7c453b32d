// Binding a socket descriptor to a local port and reading the port back.
// Safe from any thread.
#pragma once

#include <cstdint>

namespace vyra {

// The host-order port of the descriptor's local address; 0 for -1 or on failure.
uint16_t BoundPort(int descriptor);

// Binds the descriptor to port on every local IPv4 address; false for a port
// outside 0..65535 or a failed bind.
bool BindAnyAddress(int descriptor, int port);

}  // namespace vyra
