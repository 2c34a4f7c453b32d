#include "net/ServerConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "core/Log.h"
#include "core/SecureRandom.h"
#include "core/ServiceConfig.h"
#include "core/TurnDeadline.h"
#include "media/CameraStatusTable.h"
#include "net/BoundPort.h"
#include "net/MacConnectionManager.h"
#include "net/MacSocket.h"
#include "net/NetworkParts.h"
#include "net/RelayListener.h"
#include "net/USocket.h"

namespace vyra {

namespace {

using std::chrono::seconds;

constexpr const char* kServerNameSettings[2] = {"VYRA_SERVER_HOST_1", "VYRA_SERVER_HOST_2"};
constexpr int64_t kPingIntervalMs = 10000;
constexpr int64_t kAlertStepMs = 5000;
constexpr int64_t kRequestIntervalMs = 1000;
constexpr int64_t kKeepAliveAfterSeconds = 300;
constexpr seconds kKeepAliveRepeat{5};
constexpr int64_t kNameRefreshSeconds = 3600;
constexpr int kNotifyMotion = 0;
constexpr int kNotifySound = 1;

// Takes the leading bytes of a longer input; an input shorter than an id is not copied at all.
ServerId IdFrom(const ByteBuffer& bytes) {
    ServerId id{};
    if (bytes.Length() >= id.size())
        std::memcpy(id.data(), bytes.Data(), id.size());
    return id;
}

std::tm LocalTime(Clock::WallTime when) {
    const std::time_t seconds = Clock::WallTime::clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Takes the first entry of relays and moves it to the end, for up to two
// entries.
void TakeRelays(std::vector<ProxyEntry>& relays, std::vector<ProxyEntry>& chosen) {
    // With relays A, B, C one call takes A and B and leaves C, A, B, so the next source gets C and
    // A. A single relay is taken once, not twice, because the loop also stops at the list's size.
    for (size_t i = 0; i < 2 && i < relays.size(); ++i) {
        chosen.push_back(relays.front());
        std::rotate(relays.begin(), relays.begin() + 1, relays.end());
    }
}

void LogRelays(const std::vector<ProxyEntry>& relays) {
    for (size_t i = 0; i < relays.size(); ++i)
        LogMessageFormat(4, "relay %zu: %s", i + 1, relays[i].GetAddress().ToString().c_str());
}

}  // namespace

ServerConnection::ServerConnection(USocket* mainSocket, MacConnectionManager* manager)
    : Connection(mainSocket),
      m_manager(manager),
      m_keepAliveMark(manager->GetClock().Monotonic()),
      m_resolvers{NameResolver(manager->GetParts().HostResolver()),
                  NameResolver(manager->GetParts().HostResolver())},
      m_lastResolution(manager->GetClock().Monotonic()) {
    for (size_t i = 0; i < m_resolvers.size(); ++i) StartResolving(i);
    RefreshServerNames(false);
    SetTries(kRequestTries);
    if (!FillSecureRandom(m_runId))
        LogMessage("Could not draw the run identifier", 4);
    if (AppSettings::GetUseOriginalProtocol())
        m_manager->GetLocalHost().SetNpatType(Host::kNpatUnknown);
}

// Takes this connection off its socket, since the socket must not go on using an object that is
// being destroyed.
ServerConnection::~ServerConnection() {
    if (USocket* socket = GetSocket())
        socket->RemoveConnection(this);
}

void ServerConnection::StartResolving(size_t server) {
    // "host" or "host:port"; a setting that names no usable host resolves
    // to nothing.
    const std::optional<HostAndPort> endpoint =
        ParseHostAndPort(ServiceSetting(kServerNameSettings[server]), kServerPort);
    m_resolvers[server].Start(endpoint ? endpoint->host : std::string(),
                              endpoint ? endpoint->port : kServerPort);
}

Clock& ServerConnection::GetClock() const {
    return m_manager->GetClock();
}

std::array<bool, 2> ServerConnection::RefreshServerNames(bool atPing) {
    std::array<bool, 2> arrived{};
    for (size_t i = 0; i < m_resolvers.size(); ++i) {
        std::optional<NetAddress> resolved = m_resolvers[i].Take();
        if (!resolved || resolved->IsIPv4Empty())
            continue;
        Host& record = i == 0 ? GetRemoteHost() : m_server2;
        if (record.IsEmpty()) {
            // The first address a name resolves to is the server's for the
            // whole run.
            record = Host(0, *resolved);
            m_serverAddresses[i] = *resolved;
            arrived[i] = true;
        } else if (!resolved->Equals(m_serverAddresses[i])) {
            m_serverAddresses[i] = *resolved;
        }
    }
    const Clock::MonoTime now = GetClock().Monotonic();
    const bool refreshDue =
        TurnDeadline::WholeSecondsReached(now, m_lastResolution, kNameRefreshSeconds + 1);
    if (refreshDue)
        m_lastResolution = now;
    for (size_t i = 0; i < m_resolvers.size(); ++i) {
        const Host& record = i == 0 ? GetRemoteHost() : m_server2;
        if (refreshDue || (atPing && record.IsEmpty()))
            StartResolving(i);
    }
    return arrived;
}

void ServerConnection::Tick() {
    // The camera registers once its main socket has its port.
    if (m_manager->IsFindingMainPort())
        return;
    const Clock::MonoTime now = GetClock().Monotonic();
    const std::array<bool, 2> arrived = RefreshServerNames(false);
    if (TurnDeadline::MillisecondsReached(now, m_pingTimer, kPingIntervalMs + 1)) {
        m_pingTimer = now;
        RefreshServerNames(true);
        SendPing({true, true});
    } else if (arrived[0] || arrived[1]) {
        // A name that resolved after the registration went out: that server
        // hears from the camera now rather than at the next ping.
        SendPing(arrived);
    }
    if (TurnDeadline::MillisecondsReached(now, m_stepTimer, kAlertStepMs + 1)) {
        m_stepTimer = now;
        AlertStep();
    }
    if (AppSettings::GetSendServerKeepAlives() &&
        TurnDeadline::WholeSecondsReached(now, m_keepAliveMark, kKeepAliveAfterSeconds + 1)) {
        m_keepAliveMark += kKeepAliveRepeat;
        SendKeepAlives();
    }
    RequestStep();
}

// Built anew for each datagram, because the socket's local address can change between sends.
// Without a socket the address keeps its default.
ServerPacketHeader ServerConnection::GetPacketHeader() const {
    ServerPacketHeader header;
    header.accountHash = IdFrom(m_manager->GetAccountHash());
    header.runId = m_runId;
    if (GetSocket() != nullptr)
        header.localAddress = GetSocket()->GetLocalAddress();
    return header;
}

int ServerConnection::BuildHeader(std::span<uint8_t> out, uint8_t opcode) const {
    return BuildServerHeader(out, GetPacketHeader(), opcode);
}

// Drops the datagram when it is empty or there is no socket, so callers can pass on a builder's
// result of length 0 without testing it.
void ServerConnection::SendToServer(const Host& server, std::span<const uint8_t> datagram) {
    if (!datagram.empty() && GetSocket() != nullptr)
        GetSocket()->Send(this, datagram.data(), static_cast<int>(datagram.size()), server);
}

void ServerConnection::SendPing(std::array<bool, 2> to) {
    USocket* socket = GetSocket();
    if (socket == nullptr)
        return;
    Host& local = m_manager->GetLocalHost();
    if (!local.IsEmpty())
        local = Host(local.GetNpatType(), local.GetPublicAddress(), socket->GetLocalAddress());

    const CameraSettings settings(m_manager->GetCameraIndex());
    PingFields fields;
    fields.localHost = local;
    fields.portRangeSet = AppSettings::GetPortRangeSet();
    fields.autoConfigRouter = AppSettings::GetAutoConfigRouter();
    fields.localPort = socket->GetLocalPort();
    fields.cameraType = settings.type;
    fields.sortOrderIndex = settings.sortOrderIndex;
    if (const RelayListener* relay = m_manager->GetRelayListener();
        relay != nullptr && relay->IsListening()) {
        fields.hasRelayListener = true;
        fields.relayPairCount = relay->GetPairCount();
        fields.relayPort = relay->GetPort();
        fields.relayKey = relay->GetKey();
    }
    std::array<uint8_t, kServerDatagramSize> buffer{};
    const int length = BuildPing(buffer, GetPacketHeader(), fields);
    const std::span<const uint8_t> datagram(buffer.data(), static_cast<size_t>(length));
    if (to[0])
        SendToServer(GetRemoteHost(), datagram);
    if (to[1])
        SendToServer(m_server2, datagram);
}

void ServerConnection::SendKeepAlives() {
    LogMessage("ServerConnection::SendServerKeepAlive()", 4);
    std::array<uint8_t, kServerDatagramSize> buffer{};
    const int length = BuildHeader(buffer, ServerOps::OP_SERVER_KEEP_ALIVE);
    const std::span<const uint8_t> datagram(buffer.data(), static_cast<size_t>(length));
    SendToServer(GetRemoteHost(), datagram);
    SendToServer(m_server2, datagram);
}

// Sends at most one alert datagram per step, motion before sound: a pending sound alert waits
// until the motion counter is at 0. The refusals are judged only in a step that has nothing to
// send.
void ServerConnection::AlertStep() {
    const int cameraIndex = m_manager->GetCameraIndex();
    if (m_motionCounter > 0 || m_soundCounter > 0) {
        const bool motion = m_motionCounter > 0;
        // The counter is lowered before the server is chosen. Going from 2 to 1 leaves an odd
        // number and picks server 1; going from 1 to 0 picks server 2, so the last send of a full
        // run goes to server 2.
        const int left = motion ? --m_motionCounter : --m_soundCounter;
        // A fresh alert goes to server 1, 2, 1, 2, 1, 2.
        const Host& server = left % 2 == 1 ? GetRemoteHost() : m_server2;
        const CameraSettings settings(cameraIndex);
        const std::tm localTime = LocalTime(GetClock().Now());
        const ServerPacketHeader header = GetPacketHeader();
        std::array<uint8_t, kServerDatagramSize> buffer{};
        int length = 0;
        if (motion) {
            const std::string cameraHash = settings.CameraHash();
            const std::string eventName = CameraStatusTable::GetMotionEventName(cameraIndex);
            length = BuildMotionNotification(
                buffer, header, {settings.description, localTime, cameraHash, eventName});
        } else {
            length = BuildSoundNotification(buffer, header, settings.description, localTime);
        }
        SendToServer(server, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(length)));
        return;
    }
    // Both counters are 0 here. While sends were running it took refusals from both servers to
    // switch the notification off; now one that is still marked is enough. Because a step that
    // sends returns earlier, the reply to the last send has until a later step to arrive.
    if (m_refused[kMotionServer1] || m_refused[kMotionServer2]) {
        m_refused[kMotionServer1] = m_refused[kMotionServer2] = false;
        CameraStatusTable::DisableNotify(cameraIndex, kNotifyMotion);
    }
    if (m_refused[kSoundServer1] || m_refused[kSoundServer2]) {
        m_refused[kSoundServer1] = m_refused[kSoundServer2] = false;
        CameraStatusTable::DisableNotify(cameraIndex, kNotifySound);
    }
}

void ServerConnection::RequestStep() {
    if (m_requestState != kSendingConnectRequests && m_requestState != kWaiting)
        return;
    if (GetTries() <= 0) {
        LogMessage(m_requestState == kSendingConnectRequests
                       ? "Server Connect Requests FAILED"
                       : "Sending Push Notification Device Token FAILED",
                   4);
        m_requestState = kIdle;
        return;
    }
    const Clock::MonoTime now = GetClock().Monotonic();
    if (!TurnDeadline::MillisecondsReached(now, GetRequestTimer(), kRequestIntervalMs + 1))
        return;
    SetTries(GetTries() - 1);
    SetRequestTimer(now);
    if (m_requestState == kSendingConnectRequests)
        SendConnectRequests();
}

// Only arms the alert; AlertStep does the sending. A second event during a run starts the count
// again, and clearing the refusals keeps answers to an earlier alert from counting against the new
// one.
void ServerConnection::SetMotionPending() {
    m_motionCounter = kAlertSends;
    m_refused[kMotionServer1] = m_refused[kMotionServer2] = false;
}

void ServerConnection::SetSoundPending() {
    m_soundCounter = kAlertSends;
    m_refused[kSoundServer1] = m_refused[kSoundServer2] = false;
}

void ServerConnection::ResetLocalHost() {
    m_manager->GetLocalHost().Reset();
}

// Reports a port for this viewer to the server. The datagram leaves through the given socket, so
// it carries that socket's source address; a null socket means the main one.
void ServerConnection::SendServerPierceOK(const Host& server, const Host& viewer, int port,
                                          USocket* socket) {
    LogMessage("ServerConnection::SendServerPierceOK()", 3);
    std::array<uint8_t, kServerDatagramSize> buffer{};
    const ServerPacketHeader header = GetPacketHeader();
    const int length = BuildPierceOk(buffer, header, viewer, static_cast<uint32_t>(port));
    USocket* through = socket != nullptr ? socket : GetSocket();
    if (through != nullptr && length > 0)
        through->Send(this, buffer.data(), length, server);
}

// Returns 0 or 1 for the matching server and -1 for any other sender. The empty test comes first
// so that a server without an address can't match a sender. The comparison uses the address stored
// first, not the one from a later lookup.
int ServerConnection::ServerIndexOf(const NetAddress& sender) const {
    if (!GetRemoteHost().IsEmpty() && sender.Equals(GetRemoteHost().GetPublicAddress()))
        return 0;
    if (!m_server2.IsEmpty() && sender.Equals(m_server2.GetPublicAddress()))
        return 1;
    return -1;
}

// False means the sender is neither server, so the datagram is not this connection's business.
// Everything from a server's address returns true, even when it is empty, carries other ids or
// can't be parsed; such a datagram is dropped here without effect.
bool ServerConnection::ServerDataReceived(const uint8_t* data, int length, USocket*,
                                          NetAddress sender) {
    const int server = ServerIndexOf(sender);
    if (server < 0)
        return false;
    if (data == nullptr || length <= 0)
        return true;
    const std::span<const uint8_t> bytes(data, static_cast<size_t>(length));
    // The ids are compared before parsing, so a reply that belongs to another account or to an
    // earlier run changes nothing.
    if (!ServerReplyMatches(bytes, IdFrom(m_manager->GetAccountHash()), m_runId))
        return true;
    std::optional<ServerReply> reply = ParseServerReply(bytes);
    if (!reply)
        return true;
    // Each case must ask for the body type that the parser stores for that opcode, because
    // std::get throws on a mismatch. A new opcode therefore needs a matching change in both
    // places.
    switch (reply->opcode) {
        case ServerOps::OP_SERVER_PONG:
            OnPong(std::get<PongReply>(reply->body), server);
            break;
        case ServerOps::OP_SERVER_KEEP_ALIVE:
            OnKeepAlive(std::get<HostReply>(reply->body));
            break;
        case ServerOps::OP_SERVER_NPAT_RETEST:
            RunSecondNatTest(server);
            break;
        case ServerOps::OP_SERVER_PIERCE_REQUEST:
            OnPierceRequest(std::move(std::get<PierceRequest>(reply->body)), server);
            break;
        case ServerOps::OP_SERVER_PORTER_REQUEST:
            OnPorterRequest(std::move(std::get<PorterRequest>(reply->body)), server);
            break;
        case ServerOps::OP_SERVER_ZIPPER_GAP_PORT: {
            const Host& host = std::get<HostReply>(reply->body).host;
            LogMessageFormat(4, "Received zipper gap port from %s", host.ToString().c_str());
            m_manager->OnZipperGapPort(host);
            break;
        }
        case ServerOps::OP_SERVER_MOTION_NOTIFICATION_OK:
            LogMessage("Received OP_SERVER_MOTION_NOTIFICATION_OK", 4);
            OnNotificationOk(std::get<NotificationOk>(reply->body), server, true);
            break;
        case ServerOps::OP_SERVER_SOUND_NOTIFICATION_OK:
            LogMessage("Received OP_SERVER_SOUND_NOTIFICATION_OK", 4);
            OnNotificationOk(std::get<NotificationOk>(reply->body), server, false);
            break;
        case ServerOps::OP_SERVER_CONNECT_ERROR:
            LogMessage("OP_SERVER_CONNECT_ERROR", 0);
            break;
        case ServerOps::OP_SERVER_ACCOUNT_SOURCES_RESPONSE:
            OnAccountSources(std::get<AccountSourcesResponse>(reply->body));
            break;
        case ServerOps::OP_SERVER_PROXY_RESPONSE:
            OnProxyResponse(std::get<ProxyResponse>(reply->body));
            break;
        case ServerOps::OP_SERVER_CONNECT_RESPONSE:
            OnConnectResponse(std::move(std::get<ConnectResponse>(reply->body)));
            break;
        default:
            break;
    }
    return true;
}

void ServerConnection::OnPong(const PongReply& reply, int server) {
    Host& local = m_manager->GetLocalHost();
    local = Host(0, reply.host.GetPublicAddress(), reply.host.GetPrivateAddress());
    if (GetSocket() != nullptr && !local.GetPrivateAddress().Equals(GetSocket()->GetLocalAddress()))
        SendPing({true, true});
    local.SetNpatType(reply.npatType);
    if (reply.npatType == 0)
        RunNatTest(server);
    else if (reply.npatType == 1)
        RunSecondNatTest(server);
    LogMessageFormat(4, "Received OP_SERVER_PONG : m_local_host is %s and NPAT Type is %u",
                     local.ToString().c_str(), static_cast<unsigned>(local.GetNpatType()));
    CameraStatusTable::PostPong();
}

void ServerConnection::OnKeepAlive(const HostReply& reply) {
    LogMessage("Received OP_SERVER_KEEP_ALIVE", 4);
    Host& local = m_manager->GetLocalHost();
    // Only the IP address is compared, so a changed port alone keeps the record and its NAT type.
    // A new public IP resets the type to 0, since the old result was found behind another address.
    if (reply.host.GetPublicAddress().GetIPv4() != local.GetPublicAddress().GetIPv4())
        local = Host(0, reply.host.GetPublicAddress(), reply.host.GetPrivateAddress());
    // An answer from either server ends the 5 s repeats and starts the 300 s wait again.
    m_keepAliveMark = GetClock().Monotonic();
}

// Answers a server that announces a viewer. The viewer's record is completed with the reported NAT
// type and compared with the local host before the manager sees it, since the manager chooses the
// socket from that record.
void ServerConnection::OnPierceRequest(PierceRequest request, int server) {
    LogMessage("ServerOps::OP_SERVER_PIERCE_REQUEST", 4);
    Host viewer = request.viewer;
    viewer.SetNpatType(request.npatType);
    viewer.SetInternal(m_manager->GetLocalHost());
    const Host serverHost = GetServerHost(server);
    // An unknown type is answered right here, with port 0 and through the main socket, before the
    // session is set up. For other types, telling the server a port is left to the manager.
    if (viewer.GetNpatType() == Host::kNpatUnknown)
        SendServerPierceOK(serverHost, viewer, 0, GetSocket());
    m_manager->Accept(viewer, serverHost, request.relays, request.token);
}

// Like a pierce request, but the viewer counts as one of unknown NAT type, and the answer goes to
// another port of the server.
void ServerConnection::OnPorterRequest(PorterRequest request, int server) {
    Host viewer = request.viewer;
    viewer.SetNpatType(Host::kNpatUnknown);
    viewer.SetInternal(m_manager->GetLocalHost());
    const Host serverHost = GetServerHost(server);
    NetAddress porterAddress = serverHost.GetPublicAddress();
    // Keeps the server's IP address and replaces the port: a request naming port 5000 is answered
    // at that server's address, port 5000. The copy is changed, so the server's own record keeps
    // its port.
    porterAddress.SetPort(request.port);
    const Host porter(0, porterAddress, serverHost.GetPrivateAddress());
    LogMessage("ServerConnection::SendServerPorterResponse()", 3);
    std::array<uint8_t, kServerDatagramSize> buffer{};
    const int length = BuildHeader(buffer, ServerOps::OP_SERVER_PORTER_RESPONSE);
    LogMessage("Sending Porter Response", 0);
    SendToServer(porter, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(length)));
    m_manager->Accept(viewer, serverHost, request.relays, request.token);
}

// Status 0 from one server ends the alert's remaining sends. Any other status marks that server's
// refusal: if server 1 refuses, the sends go on; if server 2 then refuses too, the notification is
// disabled and the counter set to 0. A single refusal is left for AlertStep to settle.
void ServerConnection::OnNotificationOk(const NotificationOk& reply, int server, bool motion) {
    int& counter = motion ? m_motionCounter : m_soundCounter;
    if (reply.status == 0) {
        counter = 0;
        return;
    }
    const int first = motion ? kMotionServer1 : kSoundServer1;
    // The server index 0 or 1 is added to the first slot, so the two slots of a kind must stay
    // next to each other, server 1 before server 2.
    m_refused[static_cast<size_t>(first + server)] = true;
    if (m_refused[static_cast<size_t>(first)] && m_refused[static_cast<size_t>(first + 1)]) {
        m_refused[static_cast<size_t>(first)] = m_refused[static_cast<size_t>(first + 1)] = false;
        CameraStatusTable::DisableNotify(m_manager->GetCameraIndex(),
                                         motion ? kNotifyMotion : kNotifySound);
        counter = 0;
    }
}

// Replaces the stored sources with the server's list. Nothing is requested yet; that starts when
// the relay list arrives in OnProxyResponse. Setting the state to idle stops the resends of an
// earlier round.
void ServerConnection::OnAccountSources(const AccountSourcesResponse& response) {
    LogMessage("Received OP_SERVER_ACCOUNT_SOURCES_RESPONSE", 4);
    m_requestState = kIdle;
    Host& local = m_manager->GetLocalHost();
    // Must come before the loop, which measures every source against the new local record.
    local = Host(0, response.self.GetPublicAddress(), response.self.GetPrivateAddress());
    LogMessageFormat(4, "Local Host is: %s", local.ToString().c_str());
    LogMessageFormat(4, "%d hosts", static_cast<int>(response.sources.size()));
    std::vector<Source> sources;
    sources.reserve(response.sources.size());
    for (Host host : response.sources) {
        host.SetInternal(local);
        sources.emplace_back(host);
    }
    m_accountSources = std::move(sources);
    if (local.GetNpatType() != Host::kNpatUnknown)
        LogMessageFormat(4, "Received account sources: %zu of them - NPAT Type %u",
                         m_accountSources.size(), static_cast<unsigned>(local.GetNpatType()));
    else
        LogMessageFormat(4, "Received account sources: %zu of them", m_accountSources.size());
}

// Sorts the relays into public and private ones and starts the connect requests at once. The round
// sent here doesn't use up a try, so up to kRequestTries more can follow from RequestStep.
void ServerConnection::OnProxyResponse(const ProxyResponse& response) {
    LogMessage("Received OP_SERVER_PROXY_RESPONSE", 4);
    m_requestState = kIdle;
    m_publicRelays.clear();
    m_privateRelays.clear();
    for (const ProxyEntry& relay : response.relays) {
        // The address only: a relay key never reaches the log.
        LogMessageFormat(4, "%s relay %s", relay.IsPrivate() ? "private" : "public",
                         relay.GetAddress().ToString().c_str());
        (relay.IsPrivate() ? m_privateRelays : m_publicRelays).push_back(relay);
    }
    LogMessageFormat(5, "Received %d proxies from the server",
                     static_cast<int>(response.relays.size()));
    // Set before the send, because SendConnectRequests moves on to kWaiting when it has dealt with
    // the last source. Setting the state afterwards would undo that.
    m_requestState = kSendingConnectRequests;
    SetTries(kRequestTries);
    SetRequestTimer(GetClock().Monotonic());
    SendConnectRequests();
}

// A source still in the list gets a new connection and leaves the list. A repeated response no
// longer finds it there and goes to the existing connection instead, so duplicates don't open a
// second one.
void ServerConnection::OnConnectResponse(ConnectResponse response) {
    LogMessage("ServerOps::OP_SERVER_CONNECT_RESPONSE", 4);
    Host host = response.source;
    LogRelays(response.relays);
    host.SetInternal(m_manager->GetLocalHost());
    if (RemoveAccountSource(host)) {
        m_manager->OnConnectResponse(host, response.relays, response.key);
        return;
    }
    // Without relays the key is passed as null.
    const bool found = m_manager->UpdateExistingConnection(
        host, response.relays.empty() ? nullptr : &response.key);
    LogMessage(found ? "found existing new-way connection with the server connect response"
                     : "Source not found in the vector, breaking",
               4);
}

// Takes the matching source out of the list and copies its NAT type into host, because the caller
// goes on with host alone. False leaves both unchanged.
bool ServerConnection::RemoveAccountSource(Host& host) {
    const auto found =
        std::find_if(m_accountSources.begin(), m_accountSources.end(),
                     [&host](Source& s) { return s.GetHost().Matches(host, false); });
    if (found == m_accountSources.end())
        return false;
    // Has to precede the erase, which makes the iterator invalid.
    host.SetNpatType(found->GetHost().GetNpatType());
    m_accountSources.erase(found);
    if (m_accountSources.empty())
        EnterWaiting();
    return true;
}

// Entered when no source is left to ask: RequestStep then sends nothing more and falls back to
// idle once the fresh tries are used up.
void ServerConnection::EnterWaiting() {
    m_requestState = kWaiting;
    SetTries(kRequestTries);
    SetRequestTimer(GetClock().Monotonic());
}

// One round over the sources still in the list. Those of unknown NAT type are requested through
// server 1 and stay listed, so the next round asks again until a response removes them. The others
// are handed to the manager directly, without waiting for a server.
void ServerConnection::SendConnectRequests() {
    // The copies are rotated, not the stored lists, so each round deals out the relays from the
    // same starting order.
    std::vector<ProxyEntry> publicRelays = m_publicRelays;
    std::vector<ProxyEntry> privateRelays = m_privateRelays;
    const Host local = m_manager->GetLocalHost();
    for (size_t i = 0; i < m_accountSources.size();) {
        const Host source = m_accountSources[i].GetHost();
        std::vector<ProxyEntry> chosen;
        // A source gets at most two public and two private relays, four in all, public ones first.
        TakeRelays(publicRelays, chosen);
        TakeRelays(privateRelays, chosen);
        if (source.GetNpatType() == Host::kNpatUnknown) {
            std::array<uint8_t, kServerDatagramSize> buffer{};
            const ServerPacketHeader header = GetPacketHeader();
            const int length = BuildConnectRequest(buffer, header, source, local, chosen);
            LogRelays(chosen);
            LogMessageFormat(4, "sending SERVER1 connect request to %s", source.ToString().c_str());
            SendToServer(GetRemoteHost(),
                         std::span<const uint8_t>(buffer.data(), static_cast<size_t>(length)));
            ++i;
            continue;
        }
        // The index stays where it is, since the next source moves into the gap. With A unknown, B
        // known and C unknown, B is erased at index 1 and C is then handled at index 1. source is
        // a copy and remains valid after the erase.
        m_accountSources.erase(m_accountSources.begin() + static_cast<std::ptrdiff_t>(i));
        // No server response supplies a key here, so it is derived from the two hosts.
        m_manager->OnConnectResponse(source, chosen, ConnectionKey(source, local));
        if (m_accountSources.empty())
            EnterWaiting();
    }
}

// Sends one datagram from each of two short-lived sockets to the server that answered. Both carry
// the same random value, and each carries its own index and port. The sockets are closed right
// after sending, so no answer is read on them.
void ServerConnection::RunNatTest(int server) {
    const Host serverHost = GetServerHost(server);
    const NetAddress to = serverHost.BestAddress();
    uint8_t randomBytes[4] = {};
    FillSecureRandom(randomBytes);
    uint32_t randomValue = 0;
    std::memcpy(&randomValue, randomBytes, sizeof randomValue);

    int descriptors[2] = {-1, -1};
    // Both sockets are opened and bound before either sends. If one can't be made, its entry stays
    // -1 and the test goes on with the other.
    for (int i = 0; i < 2; ++i) {
        descriptors[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptors[i] == -1) {
            LogMessage("Error creating NPAT Test socket", 4);
            continue;
        }
        // Port 0 lets the system choose a free port, which BoundPort reads back for the datagram.
        if (!BindAnyAddress(descriptors[i], 0)) {
            LogMessage("Error binding NPAT Test socket", 4);
            ::close(descriptors[i]);
            descriptors[i] = -1;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (descriptors[i] == -1)
            continue;
        std::array<uint8_t, kServerDatagramSize> buffer{};
        const ServerPacketHeader header = GetPacketHeader();
        const int length = BuildNpatTest(buffer, header, i, BoundPort(descriptors[i]), randomValue);
        LogMessage("Sending NPAT Test packet", 4);
        // A server without a port can't be reached; the sends are skipped, but the sockets are
        // still closed below.
        if (length > 0 && to.GetPort() != 0) {
            const sockaddr_in address = to.GetIPv4SockAddr();
            ::sendto(descriptors[i], buffer.data(), static_cast<size_t>(length), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    for (int descriptor : descriptors) {
        if (descriptor != -1)
            ::close(descriptor);
    }
}

// Sends the same datagram from one temporary socket to both servers: to the other server one port
// higher, then to the one that replied. If server 1 answered (index 0), the other is index 1.
void ServerConnection::RunSecondNatTest(int server) {
    MacSocket socket(m_manager, GetClock());
    // Binding comes before the datagram is built, since the datagram names the port of this
    // socket. The role kOther keeps this short-lived socket from asking the router for a mapping.
    m_manager->CreateMainSocket(&socket, MacConnectionManager::SocketRole::kOther);
    std::array<uint8_t, kServerDatagramSize> buffer{};
    const ServerPacketHeader header = GetPacketHeader();
    const int length = BuildNpatTest2(buffer, header, socket.GetLocalPort());
    const size_t other = server == 1 ? 0 : 1;
    NetAddress otherAddress = m_serverAddresses[other];
    // An unresolved server has no address to test against.
    if (!otherAddress.IsIPv4Empty()) {
        // Changes a local copy only, so m_serverAddresses keeps the real port for the next test.
        otherAddress.SetPort(otherAddress.GetPort() + 1);
        socket.SendNow(buffer.data(), length, Host(0, otherAddress));
    }
    const NetAddress& replying = m_serverAddresses[static_cast<size_t>(server)];
    if (!replying.IsIPv4Empty())
        socket.SendNow(buffer.data(), length, Host(0, replying));
    socket.Close();
}

}  // namespace vyra
