// What a relay connection tells the viewer session it serves: the pairing,
// each message and datagram that came over the relay, and the end of a
// paired relay. ClientConnection implements it. Used only on the camera's
// network thread.
#pragma once

#include "core/ByteBuffer.h"

namespace vyra {

class RelayOwner {
public:
    virtual ~RelayOwner() = default;

    // ok: the relay paired this connection with the viewer's.
    virtual void OnAccept(bool ok) = 0;
    virtual void OnMessage(const ByteBuffer& message) = 0;
    // Several datagram payloads may come back to back.
    virtual void OnDatagram(const ByteBuffer& payload) = 0;
    virtual void OnClosing(int reason) = 0;
};

}  // namespace vyra
