// A viewer session's connection to a TCP relay: it connects, introduces
// itself with the relay's key and the session's token, and once the relay has
// paired it with the viewer's own relay connection it carries the session's
// messages as FRAME_MESSAGE frames and its datagrams as FRAME_DATAGRAMS
// batches. What arrives, the pairing and the end of a paired relay go to the
// owner (RelayOwner). A connection that ends before the pairing ends
// silently: the session decides on its own timers what to do next.
//
// Hello frame, written here (type FRAME_PROXY_HELLO):
//   0   5  FrameHeader5: type 0, body length = 20 + token length
//   5  20  the relay's key
//  25 ...  the token
// The key and the token are secrets: they never reach a log.
//
// Used only by the network thread of the session's camera; takes no lock.
#pragma once

#include <optional>

#include "core/ByteBuffer.h"
#include "core/ProxyEntry.h"
#include "net/RelayOwner.h"
#include "net/TSocket.h"
#include "platform/Clock.h"

namespace vyra {

class ClientProxySocket : public TSocket {
public:
    // A delayed close happens once the whole-second difference between now
    // and CloseLater's stamp reaches this (more than 5 s have passed).
    static constexpr int kCloseLaterSeconds = 6;

    explicit ClientProxySocket(Clock& clock = Clock::System());

    // The session the relay serves; not owned. Null: nobody is told.
    void SetOwner(RelayOwner* owner) { m_owner = owner; }
    RelayOwner* GetOwner() const { return m_owner; }

    // After Create: keeps copies of the relay and the token and starts the
    // connect to the relay's address. The hello follows once it completes.
    void Connect(const ProxyEntry& relay, const ByteBuffer& token);
    // The relay has paired this connection (FRAME_PROXY_CONNECTED).
    bool IsConnected() const { return m_connected; }

    // One FRAME_MESSAGE on the frame queue; messages are never dropped.
    void SendMessage(const ByteBuffer& message);
    // One datagram for the next out-of-band batch; the oldest are dropped
    // while more than kMaxOobBytes wait.
    void SendDatagram(const ByteBuffer& datagram);

    // Closes the relay kCloseLaterSeconds whole seconds from now (in
    // Process), without telling the owner: the session goes on over UDP.
    void CloseLater();
    bool IsClosingLater() const { return m_closeAfter.has_value(); }

    // The session's word that its UDP connection is up. While it is, the
    // relay ending closes only the relay. Kept across closes: it is the
    // session's state, not the relay's.
    void SetUdpConnected(bool up) { m_udpConnected = up; }
    bool IsUdpConnected() const { return m_udpConnected; }

    // Every close runs it: forgets the pairing and any delayed close.
    void Reset() override;
    // Adopts a descriptor and forgets the owner (not used on the session's
    // path).
    void Attach(int descriptor, const sockaddr_in& peer) override;
    // The socket poll, then the delayed close when it is due (-1 then).
    int Process() override;

protected:
    // Tells the owner when a paired relay ends, unless UDP is up or a
    // delayed close is pending; then closes.
    void OnClose(int reason) override;
    void OnAccept() override {}
    // A failed connect closes silently; a completed one sends the hello.
    void OnConnect(int error) override;
    void OnFrameHeader() override;
    void OnFrameBody() override;

private:
    void SendHello();

    Clock& m_clock;
    RelayOwner* m_owner = nullptr;
    std::optional<Clock::MonoTime> m_closeAfter;
    bool m_connected = false;
    bool m_udpConnected = false;
    ProxyEntry m_relay;
    ByteBuffer m_token;
};

}  // namespace vyra
