// The hub of one camera's networking: the account hashes, the main UDP
// socket, the rendezvous-server client, the viewer sessions and the extra
// sockets opened for single viewers. Every datagram a manager's socket
// receives comes to OnReceive, which hands it to the server client or to the
// session it belongs to; the tick drives the server client and the sessions,
// reaps closed sessions with their sockets and polls every socket once.
// The concrete manager (MacConnectionManager) builds all of it for one
// camera. Used only on the camera's network thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/Host.h"
#include "core/NetAddress.h"
#include "core/ProxyEntry.h"
#include "net/PollSet.h"
#include "platform/Clock.h"

namespace vyra {

class ClientConnection;
class LanDiscoverySocket;
class ServerConnection;
class USocket;
class ViewerLog;

class ConnectionManager {
public:
    explicit ConnectionManager(Clock& clock = Clock::System());
    // CloseAll, then everything owned is freed.
    virtual ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // One turn; > 0 when any socket or part did something.
    virtual int Tick();
    // One received datagram: length bytes at data (valid only during the
    // call), the socket it arrived on and the address it came from.
    virtual void OnReceive(const uint8_t* data, int length, USocket* socket, NetAddress sender);
    // A rendezvous server named an account source to connect to.
    virtual void OnConnectResponse(const Host& source, const std::vector<ProxyEntry>& relays,
                                   const ByteBuffer& key);
    // A viewer asked for a session, through server (an empty host for a
    // LAN viewer), with the relays and session token the server gave.
    virtual void Accept(const Host& viewer, const Host& server,
                        const std::vector<ProxyEntry>& relays, const ByteBuffer& token);
    // key is null when the response carried no relays.
    virtual bool UpdateExistingConnection(const Host& source, const ByteBuffer* key);
    virtual void OnZipperGapPort(const Host& viewer);
    virtual USocket* GetZipperSocket();

    // Closes every session (a connected viewer is told) and every extra
    // socket, and frees them; both lists end empty.
    void CloseAll();

    // Every interval of the manager, its client and its sessions.
    Clock& GetClock() const { return m_clock; }
    const ByteBuffer& GetAccountHash() const { return m_accountHash; }
    const ByteBuffer& GetAlternateAccountHash() const { return m_alternateAccountHash; }
    USocket* GetMainSocket() const { return m_mainSocket.get(); }
    ServerConnection* GetServerConnection() const { return m_server.get(); }
    // This camera as the rendezvous servers see it; empty until a reply.
    Host& GetLocalHost() { return m_localHost; }
    const Host& GetLocalHost() const { return m_localHost; }
    // The system-log lines of the camera's viewers; null for a manager that
    // serves no camera.
    virtual ViewerLog* GetViewerLog() { return nullptr; }

    size_t GetSessionCount() const { return m_sessions.size(); }
    ClientConnection& GetSession(size_t index) const { return *m_sessions[index].session; }
    size_t GetExtraSocketCount() const { return m_extraSockets.size(); }

protected:
    struct SessionRecord {
        std::unique_ptr<ClientConnection> session;
        // The second socket made for a viewer behind a port-changing NAT;
        // it goes when the session is reaped.
        USocket* pierceSocket = nullptr;
    };

    // Takes ownership of socket as an extra socket and returns it.
    USocket* AddExtraSocket(std::unique_ptr<USocket> socket);
    // Closes and frees one extra socket; false when it is not one.
    bool RemoveExtraSocket(const USocket* socket);
    // The result of polling the LAN socket (or listening again).
    int TickLanSocket();
    // Ticks every session and reaps the closed ones.
    void TickSessions();
    // The turn's one wait, over the extra sockets, the main socket and what
    // AddWaitDescriptors adds, for at most the wait SetNextWait gave (1 ms
    // unless set); the number of the manager's sockets that had events.
    int PollSockets();
    // What else ends the wait (readers, listeners, a wake-up descriptor);
    // their slots follow the sockets' and are looked at by OnWaitEnded from
    // the first one added.
    virtual void AddWaitDescriptors(PollSet& set);
    virtual void OnWaitEnded(const PollSet& set, PollSet::Slot first);
    // Finishes what the sessions prepared to send (pictures to encode),
    // after their tick and after receiving, so nothing prepared waits
    // through the turn's wait.
    virtual void SendPreparedWork() {}
    void SetNextWait(std::chrono::milliseconds wait) { m_nextWait = wait; }

    ByteBuffer m_accountHash;
    ByteBuffer m_alternateAccountHash;
    std::unique_ptr<USocket> m_mainSocket;
    std::unique_ptr<ServerConnection> m_server;
    std::vector<SessionRecord> m_sessions;
    std::vector<std::unique_ptr<USocket>> m_extraSockets;
    std::unique_ptr<LanDiscoverySocket> m_lanSocket;
    Host m_localHost;

private:
    // The session that takes a peer datagram, exact host matches first.
    void RoutePeerDatagram(const uint8_t* data, int length, USocket* socket, NetAddress sender);

    Clock& m_clock;
    PollSet m_pollSet;
    std::chrono::milliseconds m_nextWait{1};
};

}  // namespace vyra
