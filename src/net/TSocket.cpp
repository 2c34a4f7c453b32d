#include "net/TSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/TimeHelpers.h"
#include "core/TurnDeadline.h"
#include "net/BoundPort.h"
#include "net/PollSet.h"

namespace vyra {

namespace {

constexpr int kPollTimeoutMs = 1;
// With 16 reads per poll, one turn takes in at most 256 KiB.
constexpr size_t kChunkSize = 16 * 1024;
// Reads per poll: a fast sender cannot keep one turn reading forever.
constexpr int kMaxReadsPerPoll = 16;
// Window ages beyond this answer the same; keeps the allowance in range.
constexpr int64_t kMaxWindowAgeMs = 10'000'000;

void SetSocketOptions(int descriptor) {
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

}  // namespace

TSocket::TSocket(Clock& clock) : m_clock(clock) {
    TSocket::Reset();
}

// Closes the descriptor directly, without OnClose, so no handler runs during destruction.
TSocket::~TSocket() {
    if (m_descriptor != -1)
        ::close(m_descriptor);
}

// Drops queued frames and half-read input. The descriptor, peer address, rate limit and
// m_closeCount stay, so the limit outlives a reconnect.
void TSocket::Reset() {
    m_listening = false;
    m_connecting = false;
    m_sendPending = false;
    m_waitingForAck = false;
    m_reader.Reset();
    m_frames.clear();
    m_oob.clear();
    m_oobTotal = 0;
    m_windowStart = m_clock.Monotonic();
    m_windowBytes = 0;
}

// The count rises even when nothing was open. It is a better sign than the descriptor, since a
// handler can close and create again and be given the same descriptor number.
void TSocket::Close() {
    if (m_descriptor != -1)
        ::close(m_descriptor);
    m_descriptor = -1;
    ++m_closeCount;
    Reset();
}

// Closes first, so an object can be used again; frames queued before this call are lost. Returns
// 0, or -1 with the socket closed.
int TSocket::Create(int port) {
    Close();
    m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_descriptor == -1) {
        LogMessage("Error creating IPv4 TCP socket", 4);
        return -1;
    }
    SetSocketOptions(m_descriptor);
    if (!BindAnyAddress(m_descriptor, port)) {
        LogMessage("Error binding IPv4 TCP socket", 4);
        Close();
        return -1;
    }
    return 0;
}

int TSocket::Listen() {
    const int result = ::listen(m_descriptor, kListenBacklog);
    // From here on HandlePollEvents takes readability as a waiting connection, not as data.
    if (result == 0)
        m_listening = true;
    return result;
}

bool TSocket::Accept(TSocket* into) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int descriptor = ::accept4(m_descriptor, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0)
        return false;
    // The connection has already left the backlog, so it is closed here; otherwise its descriptor
    // would leak.
    if (into == nullptr) {
        ::close(descriptor);
        return false;
    }
    into->Attach(descriptor, peer);
    return true;
}

// Takes ownership of descriptor and closes the one held before. Accept's descriptors already carry
// both flags; setting them again covers a descriptor obtained another way.
void TSocket::Attach(int descriptor, const sockaddr_in& peer) {
    Close();
    m_descriptor = descriptor;
    m_peerAddress = NetAddress(peer);
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags != -1)
        ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    SetSocketOptions(descriptor);
}

// Needs a successful Create before it: Create resets the state and would clear m_connecting. The
// outcome arrives later through OnConnect, with 0 for success, an errno, or -1 for a timeout.
void TSocket::Connect(const NetAddress& to) {
    m_connecting = true;
    m_connectStart = m_clock.Monotonic();
    m_peerAddress = to;
    const sockaddr_in address = to.GetIPv4SockAddr();
    // EINPROGRESS is the usual answer; the poll reports how it ends.
    (void)::connect(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

uint16_t TSocket::GetLocalPort() const {
    return BoundPort(m_descriptor);
}

// Only queues; the bytes leave in Flush once a poll finds the socket writable.
void TSocket::Send(ByteBuffer frame) {
    // An empty entry could never leave and would hold the queue.
    if (frame.Length() == 0)
        return;
    m_frames.push_back(std::move(frame));
    m_sendPending = true;
}

void TSocket::SendOob(ByteBuffer frame) {
    // QueueOobBatch subtracts the header size from each length without a check, and a shorter
    // frame would wrap that unsigned subtraction.
    if (frame.Length() < static_cast<uint32_t>(FrameHeader5::kSize))
        return;
    m_oobTotal += frame.Length();
    m_oob.push_back(std::move(frame));
    m_sendPending = true;
    // The newest datagrams are worth the most: drop from the front.
    while (m_oobTotal > kMaxOobBytes && !m_oob.empty()) {
        // Totals include the 5-byte headers. A frame that is over the limit by itself is dropped
        // too, right after it was queued.
        m_oobTotal -= m_oob.front().Length();
        m_oob.pop_front();
        LogMessage("!!! Dropping OOB buffer", 4);
    }
}

// Sent and received bytes share one window, and the allowance grows with its age. With a limit of
// 10000 and 250 ms gone, 2500 bytes are allowed: 3000 counted bytes are limited then, but no
// longer at 500 ms, when 5000 are allowed. Calling it can restart the window, so it is not a pure
// query.
bool TSocket::IsRateLimited() {
    if (m_rateLimit == 0)
        return false;
    const Clock::MonoTime now = m_clock.Monotonic();
    const int64_t elapsed = std::clamp<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - m_windowStart).count(), 0,
        kMaxWindowAgeMs);
    const auto allowance = static_cast<int64_t>(static_cast<float>(m_rateLimit) *
                                                (static_cast<float>(elapsed) / 1000.0f));
    const bool limited = m_windowBytes > allowance;
    // The answer was worked out before the restart, so this call still judges the old window. Any
    // excess is forgotten, not carried over.
    if (elapsed >= 1001) {
        m_windowStart = now;
        m_windowBytes = 0;
    }
    return limited;
}

// One turn for this socket alone: -1 when it is or gets closed or poll fails, 0 when nothing
// happened, otherwise poll's count.
int TSocket::Process() {
    if (!PreparePoll())
        return -1;
    pollfd entry{};
    entry.fd = m_descriptor;
    entry.events = PollEvents();
    const int result = ::poll(&entry, 1, kPollTimeoutMs);
    if (result <= 0)
        return result;
    return HandlePollEvents(entry.revents) < 0 ? -1 : result;
}

bool TSocket::PreparePoll() {
    if (m_descriptor == -1)
        return false;
    if (m_connecting && TurnDeadline::WholeSecondsReached(m_clock.Monotonic(), m_connectStart,
                                                          kConnectTimeoutSeconds)) {
        LogMessage(
            "TSocket did not connect within 5 seconds so it has timed out and will be closed", 5);
        OnConnect(-1);
        Close();
        return false;
    }
    return true;
}

short TSocket::PollEvents() const {
    if (m_descriptor == -1)
        return 0;
    // POLLOUT is asked for only when there is a use for it; an idle connection is nearly always
    // writable and would end every poll at once.
    return static_cast<short>(POLLIN | POLLPRI | ((m_connecting || m_sendPending) ? POLLOUT : 0));
}

// Reading comes before writing so that a failed connect is seen as an error before writability
// could be taken for success. Returns -1 when a handler closed the socket, even if it has been
// opened again since.
int TSocket::HandlePollEvents(short revents) {
    if (m_descriptor == -1)
        return -1;
    if (revents == 0)
        return 0;
    const uint64_t closes = m_closeCount;
    if (IsReadable(revents)) {
        if (m_listening)
            OnAccept();
        else
            OnReadable();
    }
    if (m_closeCount != closes)
        return -1;
    if (IsWritable(revents)) {
        if (m_connecting) {
            // Writability means connected: a refused connect has already
            // shown up as a receive error above.
            m_connecting = false;
            OnConnect(0);
        } else if (m_sendPending) {
            Flush();
        }
    }
    if (m_closeCount != closes)
        return -1;
    if (IsExceptional(revents))
        LogMessage("TSocket::OnError", 5);
    return 1;
}

void TSocket::OnReadable() {
    if (m_chunk.empty())
        m_chunk.resize(kChunkSize);
    const uint64_t closes = m_closeCount;
    for (int reads = 0; reads < kMaxReadsPerPoll; ++reads) {
        // Checked before each read, so held-back bytes stay in the kernel and TCP flow control
        // slows the sender. One read can still overshoot the allowance by up to a chunk.
        if (IsRateLimited())
            return;
        const ssize_t count = ::recv(m_descriptor, m_chunk.data(), m_chunk.size(), 0);
        // The peer has finished sending; this is the normal end of a stream.
        if (count == 0) {
            LogMessage("Num read == 0 - TSocket - going to OnClose", 4);
            OnClose(kCloseEndOfStream);
            return;
        }
        if (count < 0) {
            const int error = errno;
            // Nothing is lost by leaving: poll reports the socket again while data waits.
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
                return;
            if (error == ESRCH) {
                LogMessage("ESRCH", 5);
                return;
            }
            LogMessageFormat(5, "TSocket recv errno %d - %s", error, std::strerror(error));
            if (m_connecting) {
                m_connecting = false;
                // A failed connect goes to OnConnect, not OnClose. If the handler closed the
                // socket, perhaps to start a new attempt, the count differs and the new descriptor
                // is left alone.
                OnConnect(error);
                // A failed connect cannot recover.
                if (m_closeCount == closes)
                    Close();
            } else {
                OnClose(kCloseReceiveError);
            }
            return;
        }
        OnBytesReceived(static_cast<int>(count));
        if (m_rateLimit != 0)
            m_windowBytes += count;
        Feed(m_chunk.data(), static_cast<size_t>(count));
        if (m_closeCount != closes)
            return;
        // A short read has emptied the receive queue.
        if (static_cast<size_t>(count) < m_chunk.size())
            return;
    }
}

// Null or empty input still runs the reader once, on a dummy address that keeps the pointer
// arithmetic valid.
void TSocket::Feed(const uint8_t* data, size_t length) {
    static const uint8_t kNothing = 0;
    if (data == nullptr || length == 0) {
        data = &kNothing;
        length = 0;
    }
    const uint64_t closes = m_closeCount;
    size_t offset = 0;
    for (;;) {
        size_t used = 0;
        // Each call yields one step and the bytes it used, so several frames in one chunk are
        // handled in turn.
        const FrameReader::Step step = m_reader.Advance(data + offset, length - offset, &used);
        offset += used;
        switch (step) {
            case FrameReader::Step::kNeedMore:
                return;
            case FrameReader::Step::kTooLong:
                OnClose(kCloseReceiveError);
                return;
            case FrameReader::Step::kHeader:
                OnHeader();
                break;
            case FrameReader::Step::kBody:
                OnFrameBody();
                break;
        }
        // After a close the reader has been reset, and the rest of data belongs to the old
        // connection.
        if (m_closeCount != closes)
            return;
    }
}

// The flush pair is handled here and does not reach OnFrameHeader. An ack permits the next
// datagram batch; a flush from the peer is answered through the normal queue, behind frames
// already waiting.
void TSocket::OnHeader() {
    switch (m_reader.Header().GetType()) {
        case FRAME_FLUSH_ACK:
            m_waitingForAck = false;
            break;
        case FRAME_FLUSH:
            Send(FrameHeader5(FRAME_FLUSH_ACK, 0).ToByteBuffer());
            break;
        default:
            OnFrameHeader();
            break;
    }
}

// A length the reader refuses ends the connection as a receive error does.
void TSocket::ReadBody(uint32_t length) {
    if (!m_reader.ReadBody(length))
        OnClose(kCloseReceiveError);
}

void TSocket::Flush() {
    const uint64_t closes = m_closeCount;
    for (;;) {
        if (!m_frames.empty()) {
            ByteBuffer& head = m_frames.front();
            const int sent = OnSend(head, false);
            // Must come before head is used again: a close inside OnSend clears m_frames and
            // leaves head dangling. With nothing sent, m_sendPending stays set and the next
            // writable poll tries again.
            if (m_closeCount != closes || sent <= 0)
                return;
            // If 400 of 1000 bytes were taken, the other 600 stay at the front, so no other frame
            // can get in between.
            if (static_cast<uint32_t>(sent) >= head.Length())
                m_frames.pop_front();
            else
                head.RemoveFront(static_cast<unsigned>(sent));
            continue;
        }
        // One batch may be unacknowledged at a time. Newer datagrams wait in m_oob meanwhile,
        // where SendOob can still drop the oldest.
        if (!m_oob.empty() && !m_waitingForAck && m_oobTotal > 0) {
            QueueOobBatch();
            continue;
        }
        m_sendPending = false;
        return;
    }
}

// Frames of 105 and 55 bytes become one of 155: a 5-byte header and bodies of 100 and 50. Only the
// total length is written, with no marks between bodies.
void TSocket::QueueOobBatch() {
    // Layout: one FRAME_DATAGRAMS header, then each queued frame's body (its
    // own 5-byte header left out), oldest first.
    uint32_t bodyLength = 0;
    for (const ByteBuffer& frame : m_oob) bodyLength += frame.Length() - FrameHeader5::kSize;
    ByteBuffer batch(FrameHeader5::kSize + bodyLength);
    uint8_t* out = batch.Data();
    out += FrameHeader5(FRAME_DATAGRAMS, bodyLength).Write(out);
    for (const ByteBuffer& frame : m_oob) {
        const uint32_t body = frame.Length() - FrameHeader5::kSize;
        if (body > 0) {
            std::memcpy(out, frame.Data() + FrameHeader5::kSize, body);
            out += body;
        }
    }
    m_oob.clear();
    m_oobTotal = 0;
    m_frames.push_back(std::move(batch));
    // Queued right behind the batch, so the peer's ack shows that it has read past the batch.
    m_frames.push_back(FrameHeader5(FRAME_FLUSH, 0).ToByteBuffer());
    m_waitingForAck = true;
}

// Returns the bytes taken, possibly fewer than the frame, or -1, not 0. ignoreLimit skips the
// check, but the bytes still count towards the window.
int TSocket::OnSend(const ByteBuffer& frame, bool ignoreLimit) {
    if (!ignoreLimit && IsRateLimited())
        return -1;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which ends
    // the process by default.
    const ssize_t sent = ::send(m_descriptor, frame.Data(), frame.Length(), MSG_NOSIGNAL);
    if (sent > 0) {
        OnBytesSent(static_cast<int>(sent));
        if (m_rateLimit != 0)
            m_windowBytes += sent;
        return static_cast<int>(sent);
    }
    if (sent == 0)
        return -1;
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
        LogMessage("TSocket EAGAIN", 4);
        return -1;
    }
    if (error == EINTR)
        return -1;
    LogMessageFormat(4, "TSocket::OnSend() errno %d - %s - going to OnClose()", error,
                     std::strerror(error));
    // frame may be an element of m_frames, which closing clears, so it must not be touched after
    // this call.
    OnClose(kCloseEndOfStream);
    return -1;
}

// The Close here raises m_closeCount, which is what stops the loops in Feed, Flush and OnReadable.
void TSocket::OnClose(int /*reason*/) {
    LogMessage("TSocket::OnClose()", 5);
    Close();
}

}  // namespace vyra
