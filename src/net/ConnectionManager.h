// The hub of one camera's networking, as far as its UDP sockets need it:
// every datagram a manager's socket receives is handed to OnReceive. The
// manager itself fills in the rest. Used only on the camera's network thread.
#pragma once

#include <cstdint>

#include "core/NetAddress.h"

namespace vyra {

class USocket;

class ConnectionManager {
public:
    virtual ~ConnectionManager() = default;

    // One received datagram: length bytes at data (valid only during the
    // call), the socket it arrived on and the address it came from.
    virtual void OnReceive(const uint8_t* data, int length, USocket* socket, NetAddress sender) = 0;

protected:
    ConnectionManager() = default;
};

}  // namespace vyra
