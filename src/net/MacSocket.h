// The UDP socket of a camera's connection manager: every datagram it reads
// goes to the manager's OnReceive, and the local address follows the
// interface each datagram arrived on. Used only on the camera's network
// thread.
#pragma once

#include "net/USocket.h"

namespace vyra {

class ConnectionManager;

class MacSocket : public USocket {
public:
    // manager owns this socket and must outlive it.
    explicit MacSocket(ConnectionManager* manager, Clock& clock = Clock::System());

protected:
    // Reads every waiting datagram and hands each to the manager.
    void OnReceive() override;

private:
    ConnectionManager* m_manager;
};

}  // namespace vyra
