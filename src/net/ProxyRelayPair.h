// Two relay connections that presented the same token, joined: each frame
// one leg reads goes out on the other (messages on the frame queue,
// datagrams re-batched on the out-of-band queue). A pair lives at most
// 300 s; when either leg closes, the listener drops both in the same turn.
//
// Used only on camera 0's network thread, owned by the listener.
#pragma once

#include <memory>

#include "core/ByteBuffer.h"
#include "net/ProxySocket.h"
#include "platform/Clock.h"

namespace vyra {

class ListeningSocket;

class ProxyRelayPair {
public:
    // A pair is closed once more than this many whole seconds have passed.
    static constexpr int kLifetimeSeconds = 300;

    // first: the leg whose hello completed the pair; second: the one that
    // waited. Sets both legs' pair and queues FRAME_PROXY_CONNECTED on each,
    // first then second.
    ProxyRelayPair(ListeningSocket* owner, std::unique_ptr<ProxySocket> first,
                   std::unique_ptr<ProxySocket> second, Clock& clock);
    ~ProxyRelayPair();
    ProxyRelayPair(const ProxyRelayPair&) = delete;
    ProxyRelayPair& operator=(const ProxyRelayPair&) = delete;

    // The lifetime check; > 0 when a leg was closed by it.
    int Tick();
    // Both legs present and open.
    bool IsOpen() const;
    void Close();

    void ForwardMessage(ByteBuffer frame, const ProxySocket* from);
    void ForwardDatagrams(ByteBuffer frame, const ProxySocket* from);

    ProxySocket* First() const { return m_first.get(); }
    ProxySocket* Second() const { return m_second.get(); }
    ListeningSocket* GetOwner() const { return m_owner; }

private:
    ProxySocket* OtherThan(const ProxySocket* from) const;

    ListeningSocket* m_owner;
    std::unique_ptr<ProxySocket> m_first;
    std::unique_ptr<ProxySocket> m_second;
    Clock& m_clock;
    Clock::MonoTime m_formedAt;
};

}  // namespace vyra
