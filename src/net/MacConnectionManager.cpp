#include "net/MacConnectionManager.h"

#include <algorithm>
#include <array>

#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "core/LANSource.h"
#include "core/Log.h"
#include "core/SecureRandom.h"
#include "media/CameraStatusTable.h"
#include "net/ClientConnection.h"
#include "net/LanDiscoverySocket.h"
#include "net/MacSocket.h"
#include "net/NetworkParts.h"
#include "net/RelayListener.h"
#include "net/RouterMapper.h"
#include "net/ServerConnection.h"

namespace vyra {

namespace {

// Port picks need no secrecy; the seed only keeps cameras started together
// from trying the same ports in the same order.
std::minstd_rand::result_type PortPickerSeed() {
    std::array<uint8_t, 4> bytes{};
    FillSecureRandom(bytes);
    const uint32_t seed =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return seed == 0 ? 1 : seed;
}

}  // namespace

MacConnectionManager::MacConnectionManager(int cameraIndex, NetworkParts& parts)
    : ConnectionManager(parts.GetClock()),
      m_parts(parts),
      m_cameraIndex(cameraIndex),
      m_lastReceive(parts.GetClock().Monotonic()),
      m_portPicker(PortPickerSeed()) {
    LogMessage("MacConnectionManager::MacConnectionManager()", 3);
    CreateMainSocket(nullptr, SocketRole::kMain);

    const CameraSettings settings(cameraIndex);
    m_accountHash = settings.AccountHash();
    m_alternateAccountHash = settings.AlternateAccountHash();

    LANSource lanSource;
    lanSource.SetHost(Host(0, NetAddress(0u, m_mainSocket->GetLocalPort())));
    lanSource.SetSortOrder(static_cast<uint8_t>(settings.sortOrderIndex & 0xff));
    lanSource.SetAccountHash(m_accountHash);
    CameraStatusTable::SetLANSource(cameraIndex, lanSource);

    m_server = std::make_unique<ServerConnection>(m_mainSocket.get(), this);
    m_lastReceive = GetClock().Monotonic();
    if (cameraIndex == 0)
        CreateSharedListeners();
}

MacConnectionManager::~MacConnectionManager() {
    if (!m_sessions.empty())
        CloseAll();
    if (m_mainSocket)
        m_mainSocket->Close();
    m_server.reset();
    m_mainSocket.reset();
    m_relayListener.reset();
    m_lanSocket.reset();
}

void MacConnectionManager::CreateSharedListeners() {
    if (AppSettings::GetPublicProxyEnabled())
        m_relayListener = m_parts.CreateRelayListener();
    if (!AppSettings::GetDisableLANOnlyConnectivity()) {
        m_lanSocket = m_parts.CreateLanSocket();
        if (m_lanSocket) {
            m_lanSocket->Listen(LanDiscoverySocket::kLanPort);
            if (!m_lanSocket->IsValid())
                LogMessage("ZOMG LAN SOCKET IS INVALID", 4);
        }
    }
}

std::unique_ptr<USocket> MacConnectionManager::NewSocket() {
    return std::make_unique<MacSocket>(this, GetClock());
}

USocket* MacConnectionManager::CreateMainSocket(USocket* socket, SocketRole role) {
    if (socket == nullptr) {
        std::unique_ptr<USocket> created = NewSocket();
        socket = created.get();
        if (role == SocketRole::kMain && !m_mainSocket)
            m_mainSocket = std::move(created);
        else
            AddExtraSocket(std::move(created));
    }
    const bool mapped = role == SocketRole::kMain && AppSettings::GetAutoConfigRouter() &&
                        BindRouterMappedPort(*socket);
    if (!mapped && !BindPortFromRange(*socket))
        socket->Bind(0, false);
    LogMessageFormat(4, "Listening on Port %u", static_cast<unsigned>(socket->GetLocalPort()));
    return socket;
}

bool MacConnectionManager::BindRouterMappedPort(USocket& socket) {
    for (int port = kRouterPortFirst; port <= kRouterPortLast; ++port) {
        if (socket.Bind(port, false) != 0)
            continue;
        const int result = m_parts.CreateRouter()->AddUDPPortRoute(port);
        if (result == RouterMapper::kMapped) {
            m_routerMappingTime = GetClock().Monotonic();
            return true;
        }
        socket.Close();
        if (result == RouterMapper::kDoubleNat || result == RouterMapper::kNoRouter)
            return false;
    }
    return false;
}

bool MacConnectionManager::BindPortFromRange(USocket& socket) {
    int start = AppSettings::kDefaultPortRangeStart;
    int end = AppSettings::kDefaultPortRangeEnd;
    if (AppSettings::GetPortRangeSet()) {
        start = AppSettings::GetPortRangeStart();
        end = AppSettings::GetPortRangeEnd();
    }
    // Ports outside 1..65535 would bind something else than asked.
    start = std::max(start, 1);
    end = std::min(end, 65535);
    if (end < start)
        return false;
    const int64_t span = int64_t{end} - start + 1;
    std::uniform_int_distribution<int64_t> pick(0, span - 1);
    for (int64_t i = 0; i < span; ++i) {
        if (socket.Bind(static_cast<int>(start + pick(m_portPicker)), false) == 0)
            return true;
    }
    for (int port = start; port <= end; ++port) {
        if (socket.Bind(port, false) == 0)
            return true;
    }
    return false;
}

int MacConnectionManager::Tick() {
    return ConnectionManager::Tick();
}

void MacConnectionManager::OnReceive(const uint8_t* data, int length, USocket* socket,
                                     NetAddress sender) {
    m_lastReceive = GetClock().Monotonic();
    ConnectionManager::OnReceive(data, length, socket, sender);
}

void MacConnectionManager::OnConnectResponse(const Host&, const std::vector<ProxyEntry>&,
                                             const ByteBuffer&) {}

ClientConnection* MacConnectionManager::FindRepeatedRequest(const Host& viewer) {
    for (SessionRecord& record : m_sessions) {
        ClientConnection& session = *record.session;
        const Host& remote = session.GetRemoteHost();
        if (session.IsClosed() ||
            remote.GetPublicAddress().GetIPv4() != viewer.GetPublicAddress().GetIPv4() ||
            remote.GetPrivateAddress().GetIPv4() != viewer.GetPrivateAddress().GetIPv4())
            continue;
        if (remote.GetPrivateAddress().GetPort() == viewer.GetPrivateAddress().GetPort())
            return &session;
        // The viewer came back from a new port: the old session goes, the
        // tick reaps it.
        session.Close();
        return nullptr;
    }
    return nullptr;
}

USocket* MacConnectionManager::ChooseSocket(const Host& viewer, const Host& server,
                                            USocket** pierceSocket) {
    const int localType = m_localHost.GetNpatType();
    if (localType == 2 || viewer.IsInternal() || AppSettings::GetPortRangeSet() ||
        viewer.GetNpatType() == Host::kNpatUnknown || AppSettings::GetAutoConfigRouter())
        return m_mainSocket.get();
    USocket* socket = CreateMainSocket(nullptr, SocketRole::kOther);
    if (server.IsEmpty())
        return socket;
    if (localType == 1)
        m_server->SendServerPierceOK(server, viewer, socket->GetLocalPort(), m_mainSocket.get());
    if (localType == 3) {
        // The viewer's NAT changes ports: a second socket tells the server
        // which outside port this NAT gives next.
        *pierceSocket = CreateMainSocket(nullptr, SocketRole::kOther);
        m_server->SendServerPierceOK(server, viewer, 1, *pierceSocket);
    }
    return socket;
}

void MacConnectionManager::Accept(const Host& viewer, const Host& server,
                                  const std::vector<ProxyEntry>& relays, const ByteBuffer& token) {
    if (ClientConnection* existing = FindRepeatedRequest(viewer)) {
        LogMessageFormat(4,
                         "Don't need to accept this host (%s) since we already have a connection "
                         "to it ... this must just be a resent-request",
                         viewer.ToString().c_str());
        if (m_localHost.GetNpatType() == 1 && !server.IsEmpty())
            m_server->SendServerPierceOK(server, viewer, existing->GetSocket()->GetLocalPort(),
                                         m_mainSocket.get());
        return;
    }
    USocket* pierceSocket = nullptr;
    USocket* socket = ChooseSocket(viewer, server, &pierceSocket);
    m_sessions.push_back(
        SessionRecord{m_parts.CreateSession(socket, *this, m_liveAudioSampleRate), pierceSocket});
    m_sessions.back().session->Accept(viewer, relays, token);
}

void MacConnectionManager::OnZipperGapPort(const Host& viewer) {
    for (SessionRecord& record : m_sessions) {
        if (record.session->GetRemoteHost().Matches(viewer, false)) {
            LogMessage("FOUND IT!", 4);
            return;
        }
    }
    if (!m_sessions.empty())
        LogMessageFormat(4, "did not FOUND IT ... first connection is %s and connecter is %s",
                         m_sessions.front().session->GetRemoteHost().ToString().c_str(),
                         viewer.ToString().c_str());
}

USocket* MacConnectionManager::GetZipperSocket() {
    return nullptr;
}

}  // namespace vyra
