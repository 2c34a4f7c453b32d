// The base of a camera's UDP conversations (the rendezvous-server client and
// each viewer transport), as far as the UDP socket needs it: the socket
// stamps the last-send time whenever one of the connection's queued datagrams
// has left and calls EmptyHook when its queue has drained. The transport
// fills in the rest. Used only on the camera's network thread.
#pragma once

#include "platform/Clock.h"

namespace vyra {

class Connection {
public:
    virtual ~Connection() = default;

    // The connection's send queue on its socket has just drained.
    virtual void EmptyHook() = 0;

    // When a queued datagram of this connection last left (or was dropped);
    // the keep-alive timer reads it.
    void SetLastSend(Clock::MonoTime when) { m_lastSend = when; }
    Clock::MonoTime GetLastSend() const { return m_lastSend; }

protected:
    Connection() = default;

private:
    Clock::MonoTime m_lastSend{};
};

}  // namespace vyra
