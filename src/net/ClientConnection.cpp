#include "net/ClientConnection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "core/AppSettings.h"
#include "core/ConstantTimeEqual.h"
#include "core/HexText.h"
#include "core/Log.h"
#include "core/Sha1Hasher.h"
#include "core/TurnDeadline.h"
#include "net/ConnectionManager.h"
#include "net/ServerConnection.h"
#include "net/ServerProtocol.h"
#include "net/USocket.h"
#include "net/ViewerLog.h"

namespace vyra {

namespace {

constexpr int kDatagramSize = 1536;
constexpr int kHashLength = 20;
constexpr int64_t kRetryMs = 1000;
constexpr int64_t kZipperRetryMs = 3000;
constexpr int64_t kSilenceMs = 60000;
constexpr int64_t kKeepAliveMs = 5000;
constexpr int kZipperTries = 10;
constexpr int kZipperSockets = 5;
constexpr int32_t kMaxPendingGrowth = 99;

// Payload layouts, offsets from the opcode byte.
constexpr uint32_t kRequestSize = 1 + 4 + kHashLength + 4;  // OP_SEND_MSG_REQUEST
constexpr uint32_t kGapHeaderSize = 1 + kHashLength + 4;    // OP_GAP_REPORT before ranges
constexpr uint32_t kChunkHeaderSize = 1 + kHashLength + 4;  // OP_CHUNK_DATA before bytes
constexpr uint32_t kDoneSize = 1 + kHashLength;
constexpr uint32_t kRangeSize = 8;

int64_t ElapsedMs(Clock::MonoTime now, Clock::MonoTime since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

// A hash that is not set matches nothing. 20 bytes must be readable at bytes, which the callers
// ensure by testing the datagram's length first.
bool SameHash(const ByteBuffer& hash, const uint8_t* bytes) {
    return hash.Length() == kHashLength && std::memcmp(hash.Data(), bytes, kHashLength) == 0;
}

std::string HexOf(const uint8_t* bytes, size_t length) {
    return HexString(bytes, static_cast<unsigned>(length));
}

}  // namespace

ClientConnection::ClientConnection(USocket* socket, ConnectionManager* manager)
    : Connection(socket), m_manager(manager) {}

ClientConnection::~ClientConnection() = default;

Clock& ClientConnection::GetClock() const {
    return m_manager->GetClock();
}

bool ClientConnection::Due(Clock::MonoTime now, std::optional<Clock::MonoTime> mark,
                           int64_t ms) const {
    return TurnDeadline::MillisecondsReached(now, mark, ms);
}

// --- Datagrams ---

int ClientConnection::BuildHeader(uint8_t* out, uint8_t op) const {
    std::memset(out, 0, kHeaderSize);
    // An account hash of another length leaves the 20 zero bytes of the memset in place, so the
    // fields behind it keep their offsets.
    const ByteBuffer& hash = m_manager->GetAccountHash();
    if (hash.Length() == kHashLength)
        std::memcpy(out, hash.Data(), kHashLength);
    NetAddress local;
    if (USocket* main = m_manager->GetMainSocket())
        local = main->GetLocalAddress();
    local.Write(out + kHashLength);
    // The opcode is the header's last byte and also the first byte of the payload layouts above,
    // which is why datagrams are sized kHeaderSize - 1 + kRequestSize and the like. On the
    // receiving side, data starts at this byte.
    out[kHeaderSize - 1] = op;
    return kHeaderSize;
}

void ClientConnection::SendDatagramBytes(const uint8_t* data, int length, bool spread, int tries) {
    USocket* socket = GetSocket();
    if (socket == nullptr)
        return;
    if (spread)
        socket->SendToPortRange(this, data, length, GetRemoteHost(), tries);
    else
        socket->Send(this, data, length, GetRemoteHost());
}

void ClientConnection::SendOp(uint8_t op, bool spread, int tries, bool immediate) {
    uint8_t header[kHeaderSize];
    BuildHeader(header, op);
    // This path passes by the socket's queue; spread and tries have no effect on it.
    if (immediate) {
        if (USocket* socket = GetSocket())
            socket->SendNow(header, kHeaderSize, GetRemoteHost());
        return;
    }
    SendDatagramBytes(header, kHeaderSize, spread, tries);
}

void ClientConnection::SendDatagram(const ByteBuffer& payload) {
    std::array<uint8_t, kDatagramSize> buffer{};
    BuildHeader(buffer.data(), OP_RAW_DATA);
    // A payload that does not fit one datagram is not sent cut short.
    const uint32_t length = payload.Length();
    if (length > static_cast<uint32_t>(kDatagramSize - kHeaderSize))
        return;
    if (length > 0)
        std::memcpy(buffer.data() + kHeaderSize, payload.Data(), length);
    SendDatagramBytes(buffer.data(), static_cast<int>(kHeaderSize + length), false, 0);
}

// --- Accepting ---

void ClientConnection::Accept(const Host& viewer) {
    LogMessage("ClientConnection::Accept() - m_connect_state=PIERCING", 4);
    SetRemoteHost(viewer);
    // From here on the viewer's OP_SYN is awaited. The cleared mark lets TickPiercing act at the
    // very next Tick.
    m_connectState = PIERCING;
    SetTries(kTries);
    m_retryMark.reset();
}

void ClientConnection::Accept(const Host& viewer, const std::vector<ProxyEntry>&,
                              const ByteBuffer&) {
    Accept(viewer);
}

void ClientConnection::Close() {
    LogMessage("ClientConnection::Close()", 1);
    // The queue goes with the connection: the FIN bypasses it.
    if (m_connectState == CONNECTED)
        SendOp(OP_FIN, false, 0, true);
    m_connectState = CLOSED;
}

void ClientConnection::SendPierce() {
    const Host& remote = GetRemoteHost();
    // Port 0 skips this round, yet TickPiercing still uses up a try, so the wait for the port is
    // bounded.
    if (remote.GetPublicAddress().GetPort() == 0) {
        LogMessage(
            "the remote host's port is 0 so we are waiting for the server to let us know its port",
            4);
        return;
    }
    LogMessageFormat(4, "sending pierce to %s", remote.ToString().c_str());
    const bool spread = remote.GetNpatType() == Host::kNpatUnknown
                            ? remote.HasRemappedPort()
                            : m_manager->GetLocalHost().GetNpatType() == 2;
    SendOp(OP_PIERCE, spread, GetTries(), false);
}

void ClientConnection::TickPiercing(Clock::MonoTime now) {
    if (GetTries() < 1) {
        OnAccept(false);
        return;
    }
    if (!Due(now, m_retryMark, kRetryMs))
        return;
    // With the port range set no pierce is sent, but the tries run down all the same, so an accept
    // that sees no OP_SYN still ends in OnAccept(false).
    if (!AppSettings::GetPortRangeSet())
        SendPierce();
    SetTries(GetTries() - 1);
    m_retryMark = now;
}

void ClientConnection::TickSynReceived(Clock::MonoTime now) {
    if (GetTries() < 1) {
        OnAccept(false);
        return;
    }
    if (!Due(now, m_retryMark, kRetryMs))
        return;
    SetTries(GetTries() - 1);
    m_retryMark = now;
    SendOp(OP_SYN_ACK, false, 0, false);
}

bool ClientConnection::OnSyn(const uint8_t* data, uint32_t length) {
    if (length <= kHashLength) {
        LogMessage("OP_SYN does not include alt account hash", 4);
        if (ViewerLog* log = m_manager->GetViewerLog())
            log->Refused(GetRemoteHost());
        OnAccept(false);
        return false;
    }
    const ByteBuffer& alternate = m_manager->GetAlternateAccountHash();
    if (alternate.Length() == kHashLength &&
        ConstantTimeEqual(data + 1, alternate.Data(), kHashLength)) {
        m_connectState = SYN_RECEIVED;
        SetTries(kTries);
        m_retryMark.reset();
        return true;
    }
    LogMessage("OP_SYN alt account hash is incorrect", 4);
    if (ViewerLog* log = m_manager->GetViewerLog())
        log->Refused(GetRemoteHost());
    OnAccept(false);
    return false;
}

// --- Connecting (a viewer's role) ---

void ClientConnection::Connect(const Host& to, int tries) {
    SetRemoteHost(to);
    SetTries(tries);
    m_retryMark = GetClock().Monotonic();
    // A host of unknown type gets no connect request. Its first OP_SYN follows one retry interval
    // later, since the mark was just set.
    if (to.GetNpatType() == Host::kNpatUnknown) {
        m_connectState = SYN_SENT;
        return;
    }
    m_connectState = SENDING_CONNECT_REQUEST;
    const int ours = m_manager->GetLocalHost().GetNpatType();
    USocket* main = m_manager->GetMainSocket();
    const bool internal = to.IsInternal();
    // An internal host or one of type 2 gets an OP_SYN along with the request. The state stays
    // SENDING_CONNECT_REQUEST, which is why OnHandshakeOp takes OP_SYN_ACK in that state too.
    bool syn = internal || to.GetNpatType() == 2;
    if (ours == 3) {
        if (internal) {
            SendConnectRequest(GetSocket(), to, 0);
        } else if (to.GetNpatType() == 2) {
            SendConnectRequest(GetSocket(), to, 1);
        } else {
            // No OP_SYN goes out in this case; SendConnectRequestForState repeats the request
            // until StartZipper changes the state.
            SendConnectRequest(main, to, -1);
            syn = false;
        }
    } else if (ours == 1) {
        SendConnectRequest(internal ? GetSocket() : main, to,
                           internal || GetSocket() == nullptr ? 0 : GetSocket()->GetLocalPort());
    } else {
        SendConnectRequest(GetSocket(), to, 0);
    }
    if (syn)
        SendSyn();
}

void ClientConnection::SendConnectRequestForState() {
    const int ours = m_manager->GetLocalHost().GetNpatType();
    USocket* main = m_manager->GetMainSocket();
    const Host& remote = GetRemoteHost();
    if (ours == 3)
        SendConnectRequest(main, remote, -1);
    else if (ours == 1)
        SendConnectRequest(main, remote, GetSocket() == nullptr ? 0 : GetSocket()->GetLocalPort());
    else
        SendConnectRequest(GetSocket(), remote, 0);
    if (remote.IsInternal() || remote.GetNpatType() == 2)
        SendSyn();
}

bool ClientConnection::StartZipper(const Host& sender) {
    // The state test refuses a second call for the same attempt, which would otherwise refill the
    // tries and start over.
    if (m_connectState != SENDING_CONNECT_REQUEST || !GetRemoteHost().Matches(sender, true))
        return false;
    m_retryMark = GetClock().Monotonic();
    if (m_manager->GetLocalHost().GetNpatType() == 3) {
        LogMessage("State is now sending zipper packets", 4);
        m_connectState = SENDING_ZIPPER_PACKETS;
        // Ten repeats at intervals of 3 s follow the first burst, so an attempt without an answer
        // ends after about 30 s.
        SetTries(kZipperTries);
        SendZipperPackets();
    } else {
        m_connectState = SYN_SENT;
        SetTries(kTries);
        SendSyn();
    }
    return true;
}

void ClientConnection::SendSyn() {
    uint8_t datagram[kHeaderSize + kHashLength];
    BuildHeader(datagram, OP_SYN);
    const ByteBuffer& alternate = m_manager->GetAlternateAccountHash();
    // The 20 bytes are sent even without an alternate hash, as zeros, because OnSyn on the far
    // side refuses a shorter datagram outright.
    std::memset(datagram + kHeaderSize, 0, kHashLength);
    if (alternate.Length() == kHashLength)
        std::memcpy(datagram + kHeaderSize, alternate.Data(), kHashLength);
    SendDatagramBytes(datagram, sizeof datagram, GetRemoteHost().HasRemappedPort(), GetTries());
}

void ClientConnection::SendZipperPackets() {
    ServerConnection* server = m_manager->GetServerConnection();
    for (int i = 0; i < kZipperSockets; ++i) {
        USocket* socket = m_manager->GetZipperSocket();
        if (socket == nullptr)
            continue;
        // Even turns write to the server, numbered i / 2: turns 0, 2 and 4 send requests 0, 1 and
        // 2. Odd turns 1 and 3 send the remote host a bare OP_SYN header. A missing server skips
        // the even turns alone.
        if (i % 2 == 0) {
            if (server == nullptr)
                continue;
            std::array<uint8_t, kServerDatagramSize> buffer{};
            const int length = BuildZipperRequest(buffer, server->GetPacketHeader(),
                                                  GetRemoteHost(), static_cast<uint32_t>(i / 2));
            socket->SendNow(buffer.data(), length, server->GetServerHost(0));
        } else {
            uint8_t header[kHeaderSize];
            BuildHeader(header, OP_SYN);
            socket->SendNow(header, kHeaderSize, GetRemoteHost());
        }
    }
}

void ClientConnection::TickConnecting(Clock::MonoTime now) {
    if (GetTries() < 1) {
        if (m_connectState == SENDING_CONNECT_REQUEST)
            LogMessage("SENDING_CONNECT_REQUEST timed out - closing connection", 4);
        else if (m_connectState == SENDING_ZIPPER_PACKETS)
            LogMessage("Sending Zipper packets FAILED", 4);
        else
            LogMessage("Connect SYN FAILED", 1);
        OnConnect(false);
        return;
    }
    const int64_t interval = m_connectState == SENDING_ZIPPER_PACKETS ? kZipperRetryMs : kRetryMs;
    if (!Due(now, m_retryMark, interval))
        return;
    if (m_connectState == SENDING_CONNECT_REQUEST) {
        SendConnectRequestForState();
    } else if (m_connectState == SENDING_ZIPPER_PACKETS) {
        LogMessageFormat(4, "Re-trying sending zipper packets to %s",
                         GetRemoteHost().ToString().c_str());
        SendZipperPackets();
    } else {
        SendSyn();
    }
    SetTries(GetTries() - 1);
    m_retryMark = now;
}

// --- Receiving ---

bool ClientConnection::OnReceive(const Host& sender, const uint8_t* data, uint32_t length,
                                 USocket* socket) {
    // Only a datagram this connection takes may move it to a new address.
    if (!GetRemoteHost().Matches(sender, true))
        return false;
    // Set before the datagram is judged, so whatever comes from the peer counts as a sign of life
    // for TickConnected, even when it is refused below.
    m_lastReceive = GetClock().Monotonic();
    if (length == 0 || data == nullptr) {
        LogMessage("ClientConnection::OnReceive() - ERROR - buf.remaining() == 0", 0);
        return false;
    }
    const uint8_t op = data[0];
    bool taken = false;
    switch (op) {
        case OP_PIERCE:
        case OP_SYN:
        case OP_SYN_ACK:
        case OP_ACK:
        case OP_FIN:
            taken = OnHandshakeOp(op, data, length, socket);
            break;
        case OP_SEND_MSG_REQUEST:
        case OP_GAP_REPORT:
        case OP_CHUNK_DATA:
        case OP_DONE:
        case OP_RAW_DATA:
            // Message opcodes need a finished handshake. This refusal returns before the second
            // Matches call at the end, so such a datagram cannot update the remote host.
            if (m_connectState != CONNECTED) {
                if (op == OP_SEND_MSG_REQUEST)
                    LogMessage("NOT CONNECTED", 1);
                else if (op == OP_GAP_REPORT)
                    LogMessage("ERROR - OP_GAP_REPORT - Not Connected", 1);
                else if (op == OP_CHUNK_DATA)
                    LogMessage("ERROR - OP_CHUNK_DATA - Not Connected", 1);
                else if (op == OP_DONE)
                    LogMessage("ERROR - not connected (OP_DONE)", 1);
                return false;
            }
            if (op == OP_SEND_MSG_REQUEST)
                taken = OnMessageRequest(data, length);
            else if (op == OP_GAP_REPORT)
                taken = OnGapReport(data, length);
            else if (op == OP_CHUNK_DATA)
                taken = OnChunkData(data, length);
            else if (op == OP_DONE)
                taken = OnDone(data, length);
            else {
                OnDatagram(ByteBuffer(data + 1, length - 1));
                taken = true;
            }
            break;
        default:
            // OP_KEEP_ALIVE ends up here along with unknown opcodes; its whole effect is the
            // m_lastReceive set above.
            taken = true;
            break;
    }
    if (taken)
        GetRemoteHost().Matches(sender, false);
    return taken;
}

bool ClientConnection::OnHandshakeOp(uint8_t op, const uint8_t* data, uint32_t length,
                                     USocket* socket) {
    switch (op) {
        case OP_PIERCE:
            LogMessage("OP_PIERCE", 4);
            LogMessageFormat(4,
                             "received pierce from %s common socket is %p my socket is %p and "
                             "the received socket is %p",
                             GetRemoteHost().ToString().c_str(),
                             static_cast<void*>(m_manager->GetMainSocket()),
                             static_cast<void*>(GetSocket()), static_cast<void*>(socket));
            // The socket that received the pierce has a working path from the peer, so the
            // connection adopts it. Tries and mark carry over, but the retry interval drops from 3
            // s to 1 s with the new state.
            if (m_connectState == SENDING_ZIPPER_PACKETS) {
                SetSocket(socket);
                m_connectState = SYN_SENT;
            }
            return true;
        case OP_SYN:
            LogMessage("OP_SYN", 4);
            return m_connectState == PIERCING && OnSyn(data, length);
        case OP_SYN_ACK:
            LogMessage("OP_SYN_ACK", 4);
            if (m_connectState != SYN_SENT && m_connectState != SENDING_CONNECT_REQUEST)
                return false;
            // Handed over before OnConnect runs, so that the ACK goes ahead of anything OnConnect
            // sends.
            SendOp(OP_ACK, false, 0, false);
            m_connectState = CONNECTED;
            OnConnect(true);
            return true;
        case OP_ACK:
            LogMessage("OP_ACK", 4);
            // A repeated OP_ACK finds the state already CONNECTED and is refused, so
            // OnAccept(true) is called once per handshake.
            if (m_connectState != SYN_RECEIVED)
                return false;
            m_connectState = CONNECTED;
            SetTries(kTries);
            m_retryMark.reset();
            OnAccept(true);
            return true;
        default:  // OP_FIN
            LogMessage("OP_FIN", 4);
            if (m_connectState == CONNECTED)
                OnClosing(kClosingFin);
            return true;
    }
}

// --- Timers ---

void ClientConnection::Tick() {
    const Clock::MonoTime now = GetClock().Monotonic();
    switch (m_connectState) {
        case PIERCING:
            TickPiercing(now);
            break;
        case SYN_RECEIVED:
            TickSynReceived(now);
            break;
        case SENDING_CONNECT_REQUEST:
        case SENDING_ZIPPER_PACKETS:
        case SYN_SENT:
            TickConnecting(now);
            break;
        case CONNECTED:
            TickConnected(now);
            break;
        default:
            break;
    }
}

void ClientConnection::TickConnected(Clock::MonoTime now) {
    if (TurnDeadline::MillisecondsReached(now, m_lastReceive, kSilenceMs)) {
        LogMessage("CONNECTION TIMED OUT - OnClosing ...", 1);
        OnClosing(kClosingTimedOut);
        return;
    }
    if (TurnDeadline::MillisecondsReached(now, GetLastSend(), kKeepAliveMs))
        SendOp(OP_KEEP_ALIVE, false, 0, false);
    if (m_sendState == WAITING_FOR_GAP_REPORT) {
        if (GetTries() < 1) {
            LogMessage("ERROR - Connect SEND MSG REQUEST TIMED OUT", 1);
            OnClosing(kClosingTimedOut);
            return;
        }
        if (Due(now, m_retryMark, kRetryMs)) {
            SetTries(GetTries() - 1);
            m_retryMark = now;
            SendMessageRequest();
        }
    }
    if (m_connectState == CONNECTED && m_recvState == 1)
        TickGapReport(now);
}

void ClientConnection::TickGapReport(Clock::MonoTime now) {
    std::optional<Clock::MonoTime> reference = m_lastChunkReceived;
    if (m_lastGapReport && (!reference || *m_lastGapReport > *reference))
        reference = m_lastGapReport;
    if (reference && !TurnDeadline::MillisecondsReached(now, *reference, kRetryMs + 1))
        return;
    const int32_t pending = GetSocket() != nullptr ? GetSocket()->PendingCount(this) : 0;
    if (pending > m_lastPendingCount) {
        // The socket cannot keep up: let it drain rather than ask for more.
        const bool send = m_growthCount <= kMaxPendingGrowth;
        ++m_growthCount;
        m_lastPendingCount = pending;
        if (send)
            SendGapReport();
        return;
    }
    m_growthCount = 0;
    m_lastPendingCount = pending;
    SendGapReport();
}

// --- Sending messages ---

ByteBuffer ClientConnection::MessageHash(const ByteBuffer& message, int32_t sequence) {
    uint8_t hash[Sha1Hasher::kDigestSize];
    // The sequence goes into the digest, so two equal messages in a row still get different hashes
    // and their chunks and reports cannot be mixed up.
    Sha1DigestWithInt(hash, message.Data(), static_cast<int>(message.Length()), sequence);
    return ByteBuffer(hash, sizeof hash);
}

uint32_t ClientConnection::ChunkCount() const {
    // Rounds up: a message of exactly kChunkSize bytes is one chunk, one byte more makes two.
    return (m_current.Length() + kChunkSize - 1) / kChunkSize;
}

void ClientConnection::SendMessage(const ByteBuffer& message) {
    // An empty message has no chunks and could never complete.
    if (message.Length() == 0 || message.Length() > kMaxMessageLength)
        return;
    // One message is under way at a time, since m_sendHash and the chunk flags describe a single
    // one. FinishSending takes the next from the front of the queue.
    if (m_sendState != IDLE) {
        m_outgoing.push_back(message);
        return;
    }
    StartMessage(message);
}

void ClientConnection::StartMessage(ByteBuffer message) {
    // 1, 2, ... 2^31 - 1, then -2^31, then 1 again.
    const int32_t sequence =
        m_sendSequence < -1 ? 1 : static_cast<int32_t>(static_cast<uint32_t>(m_sendSequence) + 1u);
    m_sendSequence = sequence;
    // Must be in place first: ChunkCount and MessageHash below work on it. m_sentChunks then holds
    // one flag byte per chunk.
    m_current = std::move(message);
    m_sentChunks = ByteBuffer(ChunkCount());
    m_highestChunkSent = 0;
    m_resentCount = 0;
    m_sendHash = MessageHash(m_current, sequence);
    m_sendState = WAITING_FOR_GAP_REPORT;
    SetTries(kTries);
    SendMessageRequest();
    m_retryMark = GetClock().Monotonic();
}

void ClientConnection::SendMessageRequest() {
    uint8_t datagram[kHeaderSize - 1 + kRequestSize];
    uint8_t* p = datagram + BuildHeader(datagram, OP_SEND_MSG_REQUEST);
    // Length (4), hash (20) and sequence (4) follow the opcode; OnMessageRequest reads them back
    // at offsets 1, 5 and 25.
    StoreBigEndian32(m_current.Length(), p);
    std::memcpy(p + 4, m_sendHash.Data(), kHashLength);
    StoreBigEndian32(static_cast<uint32_t>(m_sendSequence), p + 4 + kHashLength);
    SendDatagramBytes(datagram, sizeof datagram, false, 0);
}

void ClientConnection::SendChunkData(uint32_t index) {
    LogMessage("SendChunkData - begin", 2);
    m_highestChunkSent = std::max(m_highestChunkSent, index);
    // A chunk sent before counts as a resend, which OnGapReport takes as a sign of loss when it
    // next sets the window.
    if (m_sentChunks.Data()[index] != 0)
        ++m_resentCount;
    else
        m_sentChunks.Data()[index] = 1;
    const uint32_t offset = index * kChunkSize;
    // The last chunk carries just the rest of the message. index must be below ChunkCount; a
    // larger one could make this subtraction wrap.
    const uint32_t size = std::min(kChunkSize, m_current.Length() - offset);
    std::array<uint8_t, kDatagramSize> buffer;
    uint8_t* p = buffer.data() + BuildHeader(buffer.data(), OP_CHUNK_DATA);
    std::memcpy(p, m_sendHash.Data(), kHashLength);
    StoreBigEndian32(index, p + kHashLength);
    std::memcpy(p + kHashLength + 4, m_current.Data() + offset, size);
    SendDatagramBytes(buffer.data(), static_cast<int>(kHeaderSize - 1 + kChunkHeaderSize + size),
                      false, 0);
    LogMessage("SendChunkData - end", 2);
}

void ClientConnection::SendDone() {
    uint8_t datagram[kHeaderSize - 1 + kDoneSize];
    uint8_t* p = datagram + BuildHeader(datagram, OP_DONE);
    std::memset(p, 0, kHashLength);
    if (m_sendHash.Length() == kHashLength)
        std::memcpy(p, m_sendHash.Data(), kHashLength);
    SendDatagramBytes(datagram, sizeof datagram, false, 0);
}

void ClientConnection::FinishSending() {
    // SendDone reads m_sendHash, so it must come before StartMessage, which replaces the hash.
    // With nothing queued the hash stays, and OnGapReport can still recognise a late report.
    SendDone();
    LogMessage("m_send_state=SendState.IDLE (Sending OP_DONE)", 1);
    m_sendState = IDLE;
    m_current.Free();
    m_sentChunks.Free();
    m_highestChunkSent = 0;
    if (!m_outgoing.empty()) {
        ByteBuffer next = std::move(m_outgoing.front());
        m_outgoing.pop_front();
        StartMessage(std::move(next));
    }
}

bool ClientConnection::OnGapReport(const uint8_t* data, uint32_t length) {
    if (length < kGapHeaderSize)
        return false;
    if (!SameHash(m_sendHash, data + 1)) {
        LogMessageFormat(1, "ERROR - OP_GAP_REPORT - Hash Mismatch - Expecting %s Received %s",
                         HexOf(m_sendHash.Data(), m_sendHash.Length()).c_str(),
                         HexOf(data + 1, kHashLength).c_str());
        return false;
    }
    // The receiver still reports after we have finished, so OP_DONE was lost or is on its way;
    // sending it again ends the reports.
    if (m_sendState == IDLE) {
        LogMessageFormat(2, "EXTRANEOUS OP_GAP_REPORT, Sending Done - %s",
                         HexOf(data + 1, kHashLength).c_str());
        SendDone();
        return true;
    }
    // Leaving WAITING_FOR_GAP_REPORT stops TickConnected from repeating the request.
    m_sendState = SENDING_CHUNKS;
    // Only ranges inside the datagram count.
    const int32_t announced = static_cast<int32_t>(LoadBigEndian32(data + 1 + kHashLength));
    const uint32_t fit = (length - kGapHeaderSize) / kRangeSize;
    // The announced number may be negative or too large. A datagram of 41 bytes has room for (41 -
    // 25) / 8 = 2 ranges, however many it announces.
    const uint32_t count = announced <= 0 ? 0 : std::min(static_cast<uint32_t>(announced), fit);
    const uint8_t* ranges = data + kGapHeaderSize;
    const uint32_t chunks = ChunkCount();
    // A single range from 0 to the last chunk means that everything arrived: for 5 chunks that is
    // 0..4.
    if (count == 1 && LoadBigEndian32(ranges) == 0 && chunks > 0 &&
        LoadBigEndian32(ranges + 4) == chunks - 1) {
        FinishSending();
        return true;
    }
    // The window grows by 1 when nothing was resent since the last report and shrinks by 2
    // otherwise, within kWindowMin and kWindowMax. The counter then starts over for the chunks
    // sent below.
    m_window = m_resentCount != 0 ? std::max(kWindowMin, m_window - 2)
                                  : std::min(kWindowMax, m_window + 1);
    m_resentCount = 0;
    uint32_t sent = 0;
    if (count == 0) {
        LogMessage("RANGES == 0", 0);
        for (uint32_t i = 0; i < m_window && i < chunks; ++i) SendChunkData(i);
        return true;
    }
    // 64 bits wide, so that a range ending at 0xffffffff moves i past the end; in 32 bits the + 1
    // would wrap to 0 and the walk would begin again.
    uint64_t i = 0;
    uint32_t r = 0;
    // With 10 chunks, a window of 4 and the ranges 0..2 and 5..5, i jumps to 3, chunks 3 and 4 go
    // out, i jumps from 5 to 6, and chunks 6 and 7 fill the window. The ranges must be ascending
    // for this single pass.
    while (sent < m_window && i < chunks) {
        if (r < count) {
            const uint32_t first = LoadBigEndian32(ranges + r * kRangeSize);
            const uint32_t last = LoadBigEndian32(ranges + r * kRangeSize + 4);
            if (first <= i && i <= last) {
                i = uint64_t{last} + 1;
                ++r;
                continue;
            }
        }
        SendChunkData(static_cast<uint32_t>(i));
        ++sent;
        ++i;
    }
    LogMessageFormat(4, "Resending Chunk Data: %d chunks", static_cast<int>(sent));
    return true;
}

// --- Receiving messages ---

std::vector<std::pair<uint32_t, uint32_t>> ClientConnection::GetChunkRanges(const ByteBuffer& flags,
                                                                            int maxRanges) {
    // Flags 1 1 0 1 give 0..1 and 3..3. The ranges come out ascending and without overlap, as the
    // walk in OnGapReport needs. A maxRanges of 0 or less means no limit.
    Ranges ranges;
    const uint32_t count = flags.Length();
    for (uint32_t i = 0; i < count;) {
        if (flags.Data()[i] == 0) {
            ++i;
            continue;
        }
        const uint32_t first = i;
        while (i < count && flags.Data()[i] != 0) ++i;
        ranges.emplace_back(first, i - 1);
        if (maxRanges > 0 && ranges.size() >= static_cast<size_t>(maxRanges))
            break;
    }
    return ranges;
}

void ClientConnection::SendGapReport() {
    m_lastGapReport = GetClock().Monotonic();
    LogMessage("gonna get chunk ranges", 0);
    // The cap also protects the fixed buffer below: kHeaderSize - 1 + 25 bytes plus 8 per range
    // must stay within kDatagramSize, so check this sum before raising kMaxGapRanges. Ranges
    // beyond the cap go unreported, and the sender treats them as missing.
    const Ranges ranges = GetChunkRanges(m_receivedChunks, kMaxGapRanges);
    LogMessage("got chunk ranges", 0);
    std::array<uint8_t, kDatagramSize> buffer{};
    LogMessage("gonna init header", 0);
    uint8_t* p = buffer.data() + BuildHeader(buffer.data(), OP_GAP_REPORT);
    if (m_recvHash.Length() == kHashLength)
        std::memcpy(p, m_recvHash.Data(), kHashLength);
    StoreBigEndian32(static_cast<uint32_t>(ranges.size()), p + kHashLength);
    uint8_t* out = p + kHashLength + 4;
    for (const auto& [first, last] : ranges) {
        StoreBigEndian32(first, out);
        StoreBigEndian32(last, out + 4);
        out += kRangeSize;
    }
    SendDatagramBytes(buffer.data(), static_cast<int>(out - buffer.data()), false, 0);
}

bool ClientConnection::OnMessageRequest(const uint8_t* data, uint32_t length) {
    if (length < kRequestSize)
        return false;
    const uint32_t messageLength = LoadBigEndian32(data + 1);
    const uint8_t* hash = data + 5;
    const int32_t sequence = static_cast<int32_t>(LoadBigEndian32(data + 5 + kHashLength));
    // The length comes from the peer: nothing is allocated for an
    // announcement no message can have.
    if (messageLength == 0 || messageLength > kMaxMessageLength)
        return true;
    // Sequences wrap: a later one is ahead by less than half the number
    // space.
    const bool ahead = static_cast<int32_t>(static_cast<uint32_t>(sequence) -
                                            static_cast<uint32_t>(m_lastReceiveSequence)) > 0;
    // After 2^31 - 1 comes -2^31, which differs by 1 and so is ahead. The step from there to 1
    // looks negative, and the last condition lets it through. A repeated request differs by 0 and
    // is ignored; TickGapReport repeats the answer while the message is open.
    if (!(sequence == 0 || ahead || (sequence == 1 && m_lastReceiveSequence <= -2)))
        return true;
    m_lastReceiveSequence = sequence;
    // A buffer that is not empty marks a message still incomplete, since OnChunkData empties it on
    // delivery.
    if (m_recvBuf.Length() != 0) {
        LogMessage(
            "WARNING in ClientConnection:OnReceive(OP_SEND_MSG_REQUEST) - m_recv_buf != null", 1);
        if (SameHash(m_recvHash, hash))
            SendGapReport();
        else
            LogMessage("Hashes not equal (hash != m_recv_hash)", 1);
        return true;
    }
    m_recvState = 1;
    m_recvBuf = ByteBuffer(messageLength);
    m_recvHash = ByteBuffer(hash, kHashLength);
    m_receivedChunks = ByteBuffer((messageLength + kChunkSize - 1) / kChunkSize);
    m_receivedCount = 0;
    // With no chunk received yet this report lists no ranges. It acknowledges the request and
    // makes the sender start with its first window.
    SendGapReport();
    return true;
}

bool ClientConnection::OnChunkData(const uint8_t* data, uint32_t length) {
    LogMessage("Received OP_CHUNK_DATA", 1);
    if (length < kChunkHeaderSize)
        return false;
    if (!SameHash(m_recvHash, data + 1)) {
        LogMessage("ERROR - OP_CHUNK_DATA - Hash Mismatch", 1);
        return false;
    }
    // The message was delivered already; late duplicates of its chunks still match the hash and
    // stop here.
    if (m_recvBuf.Length() == 0)
        return true;
    const uint32_t index = LoadBigEndian32(data + 1 + kHashLength);
    const uint32_t chunks = m_receivedChunks.Length();
    const uint32_t size = length - kChunkHeaderSize;
    // Only a chunk that fills exactly its place in the message counts.
    if (index >= chunks ||
        size != std::min<uint64_t>(kChunkSize, m_recvBuf.Length() - uint64_t{index} * kChunkSize))
        return true;
    // A duplicate chunk sets this mark too and so defers the next report, but the flag keeps it
    // from being copied or counted again. m_receivedCount thus reaches chunks exactly when every
    // flag is set.
    m_lastChunkReceived = GetClock().Monotonic();
    if (m_recvState == 1 && m_receivedChunks.Data()[index] == 0) {
        m_receivedChunks.Data()[index] = 1;
        ++m_receivedCount;
        std::memcpy(m_recvBuf.Data() + index * kChunkSize, data + kChunkHeaderSize, size);
    }
    if (m_receivedCount != chunks)
        return true;
    LogMessage("Done - all chunks read", 1);
    // Sent at once rather than by the timer: its one full range lets the sender finish with
    // OP_DONE.
    SendGapReport();
    ByteBuffer message = std::move(m_recvBuf);
    // Emptied before OnMessage runs, because a length of 0 is what marks the receiver as free. The
    // assignment makes that certain, whatever the move leaves behind.
    m_recvBuf = ByteBuffer();
    OnMessage(message);
    return true;
}

bool ClientConnection::OnDone(const uint8_t* data, uint32_t length) {
    if (length < kDoneSize)
        return false;
    if (!SameHash(m_recvHash, data + 1)) {
        LogMessageFormat(1, "ERROR - hash mismatch (OP_DONE) %s is WRONG",
                         HexOf(data + 1, kHashLength).c_str());
        return false;
    }
    // Ends the reports of TickGapReport. m_recvHash stays, so a repeated OP_DONE is still
    // recognised and taken.
    m_recvState = 0;
    return true;
}

}  // namespace vyra
