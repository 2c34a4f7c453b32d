// One connection accepted by the public relay listener. It reads the
// hello (the relay's 20-byte key, then the token), and once the listener has
// paired it, hands every FRAME_MESSAGE and FRAME_DATAGRAMS frame to its
// pair for the other leg; frames before the pairing are dropped. Reads and
// sends share a budget of 10240 bytes per second.
//
// Used only on camera 0's network thread, owned by the listener or a pair.
#pragma once

#include <netinet/in.h>

#include "core/ByteBuffer.h"
#include "net/TSocket.h"
#include "platform/Clock.h"

namespace vyra {

class ListeningSocket;
class ProxyRelayPair;

class ProxySocket final : public TSocket {
public:
    static constexpr int kRateLimit = 10240;

    ProxySocket(ListeningSocket* listener, Clock& clock);

    // Adopts the accepted descriptor, stamps the accept time, clears the pair.
    void Attach(int descriptor, const sockaddr_in& peer) override;

    // A secret: never log it. Empty until a hello with the right key.
    const ByteBuffer& GetToken() const { return m_token; }
    ProxyRelayPair* GetPair() const { return m_pair; }
    void SetPair(ProxyRelayPair* pair) { m_pair = pair; }
    Clock::MonoTime GetAcceptedAt() const { return m_acceptedAt; }

protected:
    void OnAccept() override {}
    void OnConnect(int) override {}
    void OnFrameHeader() override;
    void OnFrameBody() override;

private:
    void OnHello(const ByteBuffer& body);

    Clock& m_clock;
    ByteBuffer m_token;
    ListeningSocket* m_listener;
    ProxyRelayPair* m_pair = nullptr;
    Clock::MonoTime m_acceptedAt{};
};

}  // namespace vyra
