#include "net/ConnectionManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/ConstantTimeEqual.h"
#include "core/Log.h"
#include "net/ClientConnection.h"
#include "net/LanDiscoverySocket.h"
#include "net/ServerConnection.h"
#include "net/USocket.h"

namespace vyra {

namespace {

constexpr int kAccountHashLength = 20;
// Account hash 20, the sender's private address 8, then the opcode.
constexpr int kPeerHeaderLength = 28;

// Compares the two addresses only; RoutePeerDatagram builds its host with 0 as the first argument,
// so that value could not take part in a match.
bool SameHost(const Host& a, const Host& b) {
    return a.GetPublicAddress().Equals(b.GetPublicAddress()) &&
           a.GetPrivateAddress().Equals(b.GetPrivateAddress());
}

}  // namespace

ConnectionManager::ConnectionManager(Clock& clock) : m_clock(clock) {}

ConnectionManager::~ConnectionManager() {
    // Members are destroyed in reverse order of declaration, which would free the extra sockets
    // before the sessions that point at them; CloseAll ends the sessions first.
    CloseAll();
}

void ConnectionManager::OnConnectResponse(const Host&, const std::vector<ProxyEntry>&,
                                          const ByteBuffer&) {}

void ConnectionManager::Accept(const Host&, const Host&, const std::vector<ProxyEntry>&,
                               const ByteBuffer&) {}

bool ConnectionManager::UpdateExistingConnection(const Host&, const ByteBuffer*) {
    return false;
}

void ConnectionManager::OnZipperGapPort(const Host&) {}

USocket* ConnectionManager::GetZipperSocket() {
    return nullptr;
}

void ConnectionManager::CloseAll() {
    for (SessionRecord& record : m_sessions) {
        record.session->Close();
        // Queue records point at their owner: drop this one's before the
        // session goes.
        if (USocket* socket = record.session->GetSocket())
            socket->RemoveConnection(record.session.get());
        record.session.reset();
    }
    m_sessions.clear();
    // Only now does no session refer to these sockets. The main socket stays open and is freed
    // with the manager.
    for (std::unique_ptr<USocket>& socket : m_extraSockets) socket->Close();
    m_extraSockets.clear();
}

void ConnectionManager::OnReceive(const uint8_t* data, int length, USocket* socket,
                                  NetAddress sender) {
    // The length test comes first so that the comparison never reads past a short datagram. Until
    // a 20-byte account hash is set, every datagram is dropped.
    if (length < kAccountHashLength || m_accountHash.Length() != kAccountHashLength ||
        !ConstantTimeEqual(data, m_accountHash.Data(), kAccountHashLength))
        return;
    if (m_server && m_server->ServerDataReceived(data, length, socket, sender))
        return;
    // A peer datagram needs at least the opcode after its header, so 29 bytes is the shortest one
    // routed.
    if (length <= kPeerHeaderLength)
        return;
    RoutePeerDatagram(data, length, socket, sender);
}

void ConnectionManager::RoutePeerDatagram(const uint8_t* data, int length, USocket* socket,
                                          NetAddress sender) {
    NetAddress privateAddress;
    // The private address fills bytes 20 to 27 and the body starts at 28: a 100-byte datagram
    // leaves a body of 72 bytes, opcode included.
    privateAddress.Read(data + kAccountHashLength, NetAddress::kWireSize);
    const Host from(0, sender, privateAddress);
    const uint8_t* body = data + kPeerHeaderLength;
    const int bodyLength = length - kPeerHeaderLength;
    // A session whose viewer is exactly this sender first, so two viewers
    // behind one address cannot take over each other's session; then the
    // looser matching each session applies.
    for (SessionRecord& record : m_sessions) {
        if (SameHost(record.session->GetRemoteHost(), from) &&
            record.session->OnReceive(from, body, static_cast<uint32_t>(bodyLength), socket))
            return;
    }
    for (SessionRecord& record : m_sessions) {
        // Exact matches have already refused the datagram in the first pass, so they are skipped
        // here and no session is offered it twice.
        if (!SameHost(record.session->GetRemoteHost(), from) &&
            record.session->OnReceive(from, body, static_cast<uint32_t>(bodyLength), socket))
            return;
    }
    LogMessage("DIDN'T FIND CONNECTION!!!", 4);
}

int ConnectionManager::Tick() {
    int active = TickLanSocket() > 0 ? 1 : 0;
    if (m_server)
        m_server->Tick();
    TickSessions();
    SendPreparedWork();
    if (PollSockets() > 0)
        active = 1;
    SendPreparedWork();
    return active;
}

int ConnectionManager::TickLanSocket() {
    if (!m_lanSocket)
        return 0;
    if (m_lanSocket->IsValid())
        return m_lanSocket->Process();
    // A socket that is not valid is asked to listen again on each turn; the turn counts as idle,
    // and Process runs at the earliest on the next one.
    m_lanSocket->Listen(LanDiscoverySocket::kLanPort);
    return 0;
}

void ConnectionManager::TickSessions() {
    for (size_t i = 0; i < m_sessions.size();) {
        SessionRecord& record = m_sessions[i];
        record.session->Tick();
        if (!record.session->IsClosed()) {
            ++i;
            continue;
        }
        USocket* socket = record.session->GetSocket();
        if (socket == m_mainSocket.get()) {
            // The main socket is shared with other conversations, so only this session's queue is
            // taken off it; any other socket is closed and freed with its session.
            socket->RemoveConnection(record.session.get());
        } else if (!RemoveExtraSocket(socket)) {
            LogMessage(
                "OH NOES! - Could not find v_connection[i]->p_socket in v_sockets to close and "
                "delete!",
                4);
        }
        // The result is ignored on purpose: RemoveExtraSocket only compares the pointer, so a
        // socket that is already gone is simply not found.
        if (record.pierceSocket != nullptr)
            RemoveExtraSocket(record.pierceSocket);
        // Erasing moves the next record into slot i, so i is not advanced: when session 1 of 0 to
        // 2 goes, the old session 2 is ticked next as session 1. The record reference is invalid
        // from here on.
        m_sessions.erase(m_sessions.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

USocket* ConnectionManager::AddExtraSocket(std::unique_ptr<USocket> socket) {
    m_extraSockets.push_back(std::move(socket));
    // The raw pointer stays good when the vector grows, because only the owning pointers move and
    // not the sockets.
    return m_extraSockets.back().get();
}

bool ConnectionManager::RemoveExtraSocket(const USocket* socket) {
    const auto found =
        std::find_if(m_extraSockets.begin(), m_extraSockets.end(),
                     [socket](const std::unique_ptr<USocket>& s) { return s.get() == socket; });
    if (found == m_extraSockets.end())
        return false;
    (*found)->Close();
    m_extraSockets.erase(found);
    return true;
}

void ConnectionManager::AddWaitDescriptors(PollSet&) {}

void ConnectionManager::OnWaitEnded(const PollSet&, PollSet::Slot) {}

int ConnectionManager::PollSockets() {
    m_pollSet.Clear();
    for (const std::unique_ptr<USocket>& socket : m_extraSockets)
        m_pollSet.Add(socket->GetDescriptor(), socket->PollEvents());
    if (m_mainSocket)
        m_pollSet.Add(m_mainSocket->GetDescriptor(), m_mainSocket->PollEvents());
    const PollSet::Slot others = m_pollSet.Size();
    AddWaitDescriptors(m_pollSet);
    const int ready = m_pollSet.Wait(m_nextWait);
    if (ready > 0)
        OnWaitEnded(m_pollSet, others);
    if (ready <= 0)
        return 0;
    int active = 0;
    // Receiving may reap nothing here, but a handler may add an extra
    // socket (a NAT test, a viewer): only the sockets polled are handled.
    const size_t polled = m_extraSockets.size();
    for (size_t slot = 0; slot < polled && slot < m_extraSockets.size(); ++slot)
        active += m_extraSockets[slot]->HandlePollEvents(m_pollSet.ReadyEvents(slot));
    if (m_mainSocket)
        active += m_mainSocket->HandlePollEvents(m_pollSet.ReadyEvents(polled));
    return active;
}

}  // namespace vyra
