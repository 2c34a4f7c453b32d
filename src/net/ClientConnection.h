// One viewer's session, as the connection manager sees it: it is offered the
// peer datagrams of its socket, ticked every turn, closed, and reaped by the
// manager once closed. This base accepts a viewer (it remembers the viewer's
// host) and otherwise does nothing: it takes no datagram and closes only when
// told. The reliable transport and the session protocol derive from it.
// Used only on the camera's network thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/Host.h"
#include "core/ProxyEntry.h"
#include "net/Connection.h"

namespace vyra {

class ClientConnection : public Connection {
public:
    explicit ClientConnection(USocket* socket) : Connection(socket) {}

    void EmptyHook() override {}

    // Starts the accepting side for viewer, with the relays and the session
    // token the rendezvous server gave (both empty for a LAN viewer).
    virtual void Accept(const Host& viewer, const std::vector<ProxyEntry>& relays,
                        const ByteBuffer& token);
    // A peer datagram from sender, from its opcode on; true when this session
    // took it.
    virtual bool OnReceive(const Host& sender, const uint8_t* data, int length, USocket* socket);
    // Ends the session; the manager reaps it at its next turn.
    virtual void Close();

    bool IsClosed() const { return m_closed; }
    virtual bool IsConnected() const { return false; }

protected:
    void MarkClosed() { m_closed = true; }

private:
    bool m_closed = false;
};

}  // namespace vyra
