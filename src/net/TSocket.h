// The non-blocking IPv4 TCP socket of the relay path: a stream of frames,
// each a FrameHeader5 and a body. It keeps two outgoing queues: whole frames
// that leave in order, and out-of-band datagram frames that leave only when
// the frame queue is empty, batched into one FRAME_DATAGRAMS frame followed
// by a FRAME_FLUSH; the next batch waits for the peer's FRAME_FLUSH_ACK.
// FRAME_FLUSH and FRAME_FLUSH_ACK are handled here; every other frame goes to
// the subclass (OnFrameHeader, then, when it asks with ReadBody, OnFrameBody).
// Incoming bodies are capped by type (FrameHeader5::MaxBodyLength); a frame
// over its cap closes the socket.
//
// Poll it alone (Process: one poll with a 1 ms time-out) or through a PollSet
// with PreparePoll, PollEvents and HandlePollEvents. Time-outs and the rate
// window run on the injected clock.
//
// Used only by the network thread that owns it; takes no lock.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/NetAddress.h"
#include "net/FrameHeader5.h"
#include "net/FrameReader.h"
#include "platform/Clock.h"

namespace vyra {

class TSocket {
public:
    // Out-of-band bytes that may wait; beyond that the oldest are dropped.
    static constexpr uint32_t kMaxOobBytes = 10240;
    static constexpr int kListenBacklog = 128;
    // A connect still pending this many whole seconds after it started has
    // failed.
    static constexpr int kConnectTimeoutSeconds = 6;
    // OnClose reasons.
    static constexpr int kCloseEndOfStream = 4;   // the peer ended the stream, or a send failed
    static constexpr int kCloseReceiveError = 5;  // a receive failed, or a frame was over its cap

    explicit TSocket(Clock& clock = Clock::System());
    virtual ~TSocket();
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Clears every state flag, empties both queues and the partial read, and
    // starts a new rate window. Subclasses extend it.
    virtual void Reset();
    // Closes the descriptor, then Reset.
    void Close();
    // Close, then a new socket bound to the wildcard address and port (0:
    // any). 0, or -1 (descriptor -1) on failure.
    virtual int Create(int port);
    // listen with a backlog of 128; returns listen's result.
    int Listen();
    // Accepts one pending connection into into (through its Attach); false
    // when accept fails.
    bool Accept(TSocket* into);
    // Close, then adopts an accepted descriptor and its peer's address.
    virtual void Attach(int descriptor, const sockaddr_in& peer);
    // Starts a non-blocking connect; OnConnect tells how it ended.
    void Connect(const NetAddress& to);

    bool IsValid() const { return m_descriptor != -1; }
    int GetDescriptor() const { return m_descriptor; }
    NetAddress GetPeerAddress() const { return m_peerAddress; }
    // The bound port in host order; 0 when closed.
    uint16_t GetLocalPort() const;
    bool IsListening() const { return m_listening; }
    bool IsConnecting() const { return m_connecting; }
    bool IsSendPending() const { return m_sendPending; }
    bool IsWaitingForAck() const { return m_waitingForAck; }
    // A header or body read is in progress.
    bool IsReading() const { return m_reader.IsReading(); }
    size_t GetQueuedFrameCount() const { return m_frames.size(); }
    size_t GetQueuedOobCount() const { return m_oob.size(); }
    uint32_t GetOobTotal() const { return m_oobTotal; }

    // Queues a whole encoded frame (header and body) behind the others.
    void Send(ByteBuffer frame);
    // Queues a whole FRAME_DATAGRAMS frame for the next out-of-band batch,
    // dropping the oldest while more than kMaxOobBytes wait.
    void SendOob(ByteBuffer frame);

    // Bytes per second that reads and sends share; 0 for no limit.
    void SetRateLimit(int bytesPerSecond) { m_rateLimit = bytesPerSecond < 0 ? 0 : bytesPerSecond; }
    // Whether the current window has used more than its allowance; restarts
    // the window once it is 1001 ms old (after answering).
    bool IsRateLimited();

    // One poll of at most 1 ms; -1 when the socket is or becomes closed, else
    // what poll returned.
    virtual int Process();
    // The checks before a wait: false when the socket is closed or its
    // connect has just timed out (reported and closed).
    bool PreparePoll();
    // The events to ask poll for: readable always, writable while connecting
    // or while a send is pending; 0 when closed.
    short PollEvents() const;
    // Acts on the events poll reported; -1 when the socket is or becomes
    // closed, 1 when there were events, 0 when none.
    int HandlePollEvents(short revents);

    // The read path: bytes of the incoming stream, cut anywhere. The poll
    // feeds what recv returns; tests and the fuzzer feed bytes directly.
    void Feed(const uint8_t* data, size_t length);

protected:
    // Logs and closes. reason: kCloseEndOfStream or kCloseReceiveError.
    virtual void OnClose(int reason);
    // The listening socket is readable.
    virtual void OnAccept() = 0;
    // The connect finished: 0 on success, -1 on the time-out, else the errno
    // of the receive that failed while connecting (the socket is closed
    // after this unless the override already did).
    virtual void OnConnect(int error) = 0;
    // A header other than FRAME_FLUSH / FRAME_FLUSH_ACK was read
    // (GetCurrentHeader). Call ReadBody for a type whose body is wanted;
    // otherwise the next bytes are read as a header.
    virtual void OnFrameHeader() = 0;
    // The body asked for with ReadBody is complete (GetReadBuffer; the
    // current header still describes it).
    virtual void OnFrameBody() = 0;
    virtual void OnBytesSent(int /*count*/) {}
    virtual void OnBytesReceived(int /*count*/) {}

    // From OnFrameHeader: read a body of length bytes next. A length over the
    // cap of the header's type closes the socket.
    void ReadBody(uint32_t length);
    const FrameHeader5& GetCurrentHeader() const { return m_reader.Header(); }
    // The completed body; an override may move it out.
    ByteBuffer& GetReadBuffer() { return m_reader.Body(); }

    // Sends what it can of frame; the bytes sent, or -1 (rate-limited, would
    // block, or failed: a failure closes through OnClose).
    int OnSend(const ByteBuffer& frame, bool ignoreLimit);

private:
    // Reads what arrived and feeds it to the frame reader.
    void OnReadable();
    // Sends queued frames, then an out-of-band batch, until the descriptor
    // would block or nothing is left.
    void Flush();
    // Moves the out-of-band queue into one FRAME_DATAGRAMS frame and a
    // FRAME_FLUSH on the frame queue.
    void QueueOobBatch();
    void OnHeader();

    Clock& m_clock;
    int m_descriptor = -1;
    // Counts closes, so a caller can tell that a callback closed the socket
    // (even one without a descriptor, as in tests and the fuzzer).
    uint64_t m_closeCount = 0;
    bool m_listening = false;
    bool m_connecting = false;
    bool m_sendPending = false;
    Clock::MonoTime m_connectStart{};
    NetAddress m_peerAddress;
    FrameReader m_reader;
    std::vector<uint8_t> m_chunk;  // recv target, kept across turns
    std::deque<ByteBuffer> m_frames;
    std::deque<ByteBuffer> m_oob;
    uint32_t m_oobTotal = 0;
    bool m_waitingForAck = false;
    int m_rateLimit = 0;
    Clock::MonoTime m_windowStart{};
    int64_t m_windowBytes = 0;
};

}  // namespace vyra
