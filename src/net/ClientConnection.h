// The transport of one viewer session: a connection to one remote party over
// UDP that pierces network address translators, proves the camera's account
// in a three-way handshake, then carries reliable messages of any length (cut
// into 1024-byte chunks, acknowledged by gap reports) and unreliable single
// datagrams, keeps itself alive, and ends on a FIN, on 60 s of silence or
// when closed. The camera accepts (Accept); the connecting role (Connect) is
// what a viewer runs.
//
// Peer datagram, integers big-endian:
//   0  20  the camera's account hash
//  20   8  the sender's address record (main socket's local address)
//  28   1  opcode
//  29 ...  payload
// Payloads, offsets from the opcode byte:
//   OP_SYN              1..20 alternate account hash
//   OP_SEND_MSG_REQUEST 1..4 length, 5..24 message hash, 25..28 sequence
//   OP_GAP_REPORT       1..20 hash, 21..24 range count n, then n ranges of
//                       first and last chunk index (inclusive), 8 bytes each
//   OP_CHUNK_DATA       1..20 hash, 21..24 chunk index, then the bytes
//   OP_DONE             1..20 hash
//   OP_RAW_DATA         1.. one unreliable payload
// The message hash is SHA-1 over the sequence number (4 bytes, little-endian)
// followed by the message.
//
// What the session does with the results comes through the pure hooks. The
// connection manager routes datagrams here (OnReceive), ticks the connection
// every turn and deletes it once it is closed. Every interval runs on the
// manager's monotonic clock. Used only on the camera's network thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/Host.h"
#include "core/ProxyEntry.h"
#include "core/SessionCipher.h"
#include "net/Connection.h"
#include "net/PollSet.h"
#include "net/RelayOwner.h"
#include "platform/Clock.h"

namespace vyra {

class ConnectionManager;

class ClientConnection : public Connection, public RelayOwner {
public:
    enum ConnectState : int32_t {
        CLOSED = 0,
        SENDING_CONNECT_REQUEST = 1,
        SENDING_ZIPPER_PACKETS = 2,
        PIERCING = 3,
        SYN_SENT = 4,
        SYN_RECEIVED = 5,
        CONNECTED = 6,
        PROXY_ONLY = 7,
    };
    enum SendState : int32_t {
        IDLE = 0,
        WAITING_FOR_GAP_REPORT = 1,
        SENDING_CHUNKS = 2,
    };
    enum Op : uint8_t {
        OP_PIERCE = 16,
        OP_SYN = 17,
        OP_SYN_ACK = 18,
        OP_ACK = 19,
        OP_FIN = 20,
        OP_KEEP_ALIVE = 32,
        OP_SEND_MSG_REQUEST = 48,
        OP_GAP_REPORT = 49,
        OP_CHUNK_DATA = 50,
        OP_DONE = 51,
        OP_RAW_DATA = 127,
    };
    // OnClosing reasons the transport gives.
    static constexpr int kClosingTimedOut = 1;
    static constexpr int kClosingFin = 4;

    static constexpr int kHeaderSize = 29;
    static constexpr uint32_t kChunkSize = 1024;
    // Longest message a peer may announce; longer announcements are ignored.
    static constexpr uint32_t kMaxMessageLength = 1u << 20;
    static constexpr int kMaxGapRanges = 128;
    static constexpr uint32_t kWindowMin = 8;
    static constexpr uint32_t kWindowMax = 60;
    static constexpr int kTries = 30;

    // manager must outlive the connection; socket is the manager's.
    ClientConnection(USocket* socket, ConnectionManager* manager);
    ~ClientConnection() override;

    // --- For the connection manager ---

    // Starts the accepting side towards viewer: pierce, then answer its
    // handshake.
    void Accept(const Host& viewer);
    // The session's form, with the relays and token the rendezvous server
    // gave (both empty for a LAN viewer); this transport uses the viewer only.
    virtual void Accept(const Host& viewer, const std::vector<ProxyEntry>& relays,
                        const ByteBuffer& token);
    // One peer datagram from sender, from its opcode on; false when it is not
    // for this connection or is refused in the current state.
    virtual bool OnReceive(const Host& sender, const uint8_t* data, uint32_t length,
                           USocket* socket);
    void Tick() override;
    void EmptyHook() override {}
    bool IsClosed() const { return m_connectState == CLOSED; }
    virtual bool IsConnected() const { return m_connectState == CONNECTED; }
    // Descriptors of the session's own besides the manager's sockets (a
    // relay) that end the manager's wait.
    virtual void AddWaitDescriptors(PollSet&) const {}
    // A connected peer gets a FIN at once; the manager reaps the connection
    // at its next turn.
    virtual void Close();

    // --- For the session ---

    // Queues a reliable message; messages arrive whole and in order.
    void SendMessage(const ByteBuffer& message);
    // One unreliable datagram (OP_RAW_DATA).
    virtual void SendDatagram(const ByteBuffer& payload);
    void SetProxyOnly() { m_connectState = PROXY_ONLY; }
    SessionCipher& GetCipher() { return m_cipher; }
    const SessionCipher& GetCipher() const { return m_cipher; }

    // The session's hooks (with those of RelayOwner: OnAccept, OnMessage,
    // OnDatagram, OnClosing, which the relay client calls too).
    virtual void SendConnectRequest(USocket* socket, const Host& to, int port) = 0;
    virtual void OnConnect(bool ok) = 0;

    // --- The connecting role (a viewer's) ---

    void Connect(const Host& to, int tries = kTries);
    bool StartZipper(const Host& sender);

    // --- State, for the session and tests ---

    ConnectState GetConnectState() const { return m_connectState; }
    SendState GetSendState() const { return m_sendState; }
    uint32_t GetWindow() const { return m_window; }
    size_t GetQueuedMessageCount() const { return m_outgoing.size(); }
    int32_t GetSendSequence() const { return m_sendSequence; }
    int32_t GetLastReceiveSequence() const { return m_lastReceiveSequence; }
    bool IsReceivingMessage() const { return m_recvState != 0; }
    Clock::MonoTime GetLastReceive() const { return m_lastReceive; }

    // The message hash: SHA-1 of the sequence (little-endian) and message.
    static ByteBuffer MessageHash(const ByteBuffer& message, int32_t sequence);
    // Maximal runs of set flags, from chunk 0 up, at most maxRanges (0: no
    // limit); each an inclusive [first, last].
    static std::vector<std::pair<uint32_t, uint32_t>> GetChunkRanges(const ByteBuffer& flags,
                                                                     int maxRanges);

protected:
    ConnectionManager* GetManager() const { return m_manager; }
    Clock& GetClock() const;
    // The 29-byte header with op; returns 29.
    int BuildHeader(uint8_t* out, uint8_t op) const;
    void SendOp(uint8_t op, bool spread, int tries, bool immediate);

private:
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

    bool Due(Clock::MonoTime now, std::optional<Clock::MonoTime> mark, int64_t ms) const;
    void SendDatagramBytes(const uint8_t* data, int length, bool spread, int tries);

    // Handshake.
    void TickPiercing(Clock::MonoTime now);
    void TickSynReceived(Clock::MonoTime now);
    void TickConnecting(Clock::MonoTime now);
    void TickConnected(Clock::MonoTime now);
    void SendPierce();
    void SendSyn();
    void SendZipperPackets();
    void SendConnectRequestForState();
    bool OnSyn(const uint8_t* data, uint32_t length);
    bool OnHandshakeOp(uint8_t op, const uint8_t* data, uint32_t length, USocket* socket);

    // Messages.
    void StartMessage(ByteBuffer message);
    void SendMessageRequest();
    void SendGapReport();
    void SendChunkData(uint32_t index);
    void SendDone();
    uint32_t ChunkCount() const;
    bool OnMessageRequest(const uint8_t* data, uint32_t length);
    bool OnGapReport(const uint8_t* data, uint32_t length);
    bool OnChunkData(const uint8_t* data, uint32_t length);
    bool OnDone(const uint8_t* data, uint32_t length);
    void TickGapReport(Clock::MonoTime now);
    void FinishSending();

    ConnectionManager* m_manager;
    SessionCipher m_cipher;
    Clock::MonoTime m_lastReceive{};
    std::optional<Clock::MonoTime> m_retryMark;

    ByteBuffer m_current;  // the outgoing message in flight
    ByteBuffer m_recvBuf;  // the incoming message being assembled
    ByteBuffer m_sendHash;
    ByteBuffer m_recvHash;
    std::deque<ByteBuffer> m_outgoing;
    ByteBuffer m_receivedChunks;  // one flag byte per chunk
    ByteBuffer m_sentChunks;
    uint32_t m_highestChunkSent = 0;
    uint32_t m_window = kWindowMax;
    int32_t m_resentCount = 0;
    std::optional<Clock::MonoTime> m_lastGapReport;
    std::optional<Clock::MonoTime> m_lastChunkReceived;
    int32_t m_sendSequence = 0;
    int32_t m_lastReceiveSequence = 0;
    ConnectState m_connectState = CLOSED;
    SendState m_sendState = IDLE;
    int m_recvState = 0;
    uint32_t m_receivedCount = 0;  // chunks of the incoming message held
    int32_t m_lastPendingCount = 0;
    int32_t m_growthCount = 0;
};

}  // namespace vyra
