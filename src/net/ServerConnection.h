// A camera's client of the two rendezvous servers: it registers the camera
// with both every 10 s, keeps the manager's idea of the camera's public
// address and NAT class (NPAT type) up to date, runs the NAT tests the
// servers ask for, turns pierce and porter requests into the manager's
// Accept, and delivers motion and sound alerts with resending until one
// server acknowledges them. The datagrams are those of ServerProtocol.
//
// Every interval is on the monotonic clock; the wall clock gives only the
// alert's time text. Server names resolve off the network thread
// (NameResolver); a name that has not resolved is tried again at each
// ping. Replies are accepted only from the two servers' addresses and only
// with this client's account hash and 20-byte run identifier, which comes
// from getrandom.
//
// Owned by the camera's MacConnectionManager; used only on its network
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/Host.h"
#include "core/NetAddress.h"
#include "core/ProxyEntry.h"
#include "core/Source.h"
#include "net/Connection.h"
#include "core/NameResolver.h"
#include "net/ServerProtocol.h"
#include "platform/Clock.h"

namespace vyra {

class MacConnectionManager;

class ServerConnection : public Connection {
public:
    // Request states.
    static constexpr int kIdle = 0;
    static constexpr int kSendingConnectRequests = 3;
    static constexpr int kWaiting = 4;
    static constexpr int kRequestTries = 30;
    static constexpr int kAlertSends = 6;

    ServerConnection(USocket* mainSocket, MacConnectionManager* manager);
    ~ServerConnection() override;

    void Tick() override;
    void EmptyHook() override {}

    // The receive entry for datagrams that carry the camera's account hash:
    // false when the sender is neither server (the manager then offers it to
    // the viewer sessions); true otherwise, whether or not it had an effect.
    bool ServerDataReceived(const uint8_t* data, int length, USocket* socket, NetAddress sender);

    // OP_SERVER_PIERCE_OK for viewer to server, carrying port when not 0,
    // through socket (the main socket when null).
    void SendServerPierceOK(const Host& server, const Host& viewer, int port, USocket* socket);
    // An alert became pending: six sends, refusals forgotten.
    void SetMotionPending();
    void SetSoundPending();
    // The next ping registers the camera afresh.
    void ResetLocalHost();
    // The 49-byte header of every datagram this client sends; 0 when out is
    // smaller.
    int BuildHeader(std::span<uint8_t> out, uint8_t opcode) const;
    // What that header holds: the account hash, the run identifier and the
    // main socket's local address.
    ServerPacketHeader GetPacketHeader() const;

    const ServerId& GetRunId() const { return m_runId; }
    // 0: the first server's host record, 1: the second's.
    const Host& GetServerHost(int server) const {
        return server == 0 ? GetRemoteHost() : m_server2;
    }
    int GetRequestState() const { return m_requestState; }
    int GetMotionCounter() const { return m_motionCounter; }
    int GetSoundCounter() const { return m_soundCounter; }
    const std::vector<Source>& GetAccountSources() const { return m_accountSources; }
    const std::vector<ProxyEntry>& GetPublicRelays() const { return m_publicRelays; }
    const std::vector<ProxyEntry>& GetPrivateRelays() const { return m_privateRelays; }

private:
    enum Refusal { kMotionServer1, kMotionServer2, kSoundServer1, kSoundServer2 };

    Clock& GetClock() const;
    // Resolves server's setting ("VYRA_SERVER_HOST_1" or _2), host or
    // host:port, the port 13613 when none is given.
    void StartResolving(size_t server);
    // Takes finished name resolutions, telling which servers got their
    // first address; starts new ones when due.
    std::array<bool, 2> RefreshServerNames(bool atPing);
    // The ping, to the servers to marks.
    void SendPing(std::array<bool, 2> to);
    void SendKeepAlives();
    void AlertStep();
    void RequestStep();
    void SendConnectRequests();
    void SendToServer(const Host& server, std::span<const uint8_t> datagram);

    // 0 when sender is the first server's address, 1 the second's, -1
    // neither.
    int ServerIndexOf(const NetAddress& sender) const;
    void OnPong(const PongReply& reply, int server);
    void OnKeepAlive(const HostReply& reply);
    void OnPierceRequest(PierceRequest request, int server);
    void OnPorterRequest(PorterRequest request, int server);
    void OnNotificationOk(const NotificationOk& reply, int server, bool motion);
    void OnAccountSources(const AccountSourcesResponse& response);
    void OnProxyResponse(const ProxyResponse& response);
    void OnConnectResponse(ConnectResponse response);
    bool RemoveAccountSource(Host& host);
    void EnterWaiting();
    void RunNatTest(int server);
    void RunSecondNatTest(int server);

    MacConnectionManager* m_manager;
    std::optional<Clock::MonoTime> m_pingTimer;
    Clock::MonoTime m_keepAliveMark;
    std::optional<Clock::MonoTime> m_stepTimer;
    int m_requestState = kIdle;
    ServerId m_runId{};
    std::vector<ProxyEntry> m_publicRelays;
    std::vector<ProxyEntry> m_privateRelays;
    std::vector<Source> m_accountSources;
    Host m_server2;
    int m_motionCounter = 0;
    int m_soundCounter = 0;
    std::array<bool, 4> m_refused{};
    // Where the second NAT test goes; refreshed hourly, while the host
    // records keep the addresses they were first resolved to.
    std::array<NetAddress, 2> m_serverAddresses;
    std::array<NameResolver, 2> m_resolvers;
    Clock::MonoTime m_lastResolution;
};

}  // namespace vyra
