// The base of a camera's UDP conversations: the rendezvous-server client and
// each viewer session. It holds what every such conversation has: the socket
// it sends through (not owned), the party at the other end, a tries counter
// and a request timer for resends. The socket stamps the last-send time
// whenever one of the connection's queued datagrams has left and calls
// EmptyHook when its queue has drained. Used only on the camera's network
// thread.
#pragma once

#include "core/Host.h"
#include "platform/Clock.h"

namespace vyra {

class USocket;

class Connection {
public:
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One turn of the conversation's timers; called once per manager turn.
    virtual void Tick() {}
    // The connection's send queue on its socket has just drained.
    virtual void EmptyHook() = 0;

    // When a queued datagram of this connection last left (or was dropped);
    // the keep-alive timer reads it.
    void SetLastSend(Clock::MonoTime when) { m_lastSend = when; }
    Clock::MonoTime GetLastSend() const { return m_lastSend; }

    USocket* GetSocket() const { return m_socket; }
    void SetSocket(USocket* socket) { m_socket = socket; }
    // The party at the other end; sessions follow its changes in place.
    Host& GetRemoteHost() { return m_remoteHost; }
    const Host& GetRemoteHost() const { return m_remoteHost; }
    void SetRemoteHost(const Host& host) { m_remoteHost = host; }

    int GetTries() const { return m_tries; }
    void SetTries(int tries) { m_tries = tries; }
    Clock::MonoTime GetRequestTimer() const { return m_requestTimer; }
    void SetRequestTimer(Clock::MonoTime when) { m_requestTimer = when; }

protected:
    explicit Connection(USocket* socket = nullptr) : m_socket(socket) {}

private:
    Clock::MonoTime m_lastSend{};
    USocket* m_socket;
    Host m_remoteHost;
    int m_tries = 0;
    Clock::MonoTime m_requestTimer{};
};

}  // namespace vyra
