/*
 * Accepts loopback TCP connections, cuts their byte streams into frames, and keeps a record of
 * each connection for the test to inspect. Poll drives the receiving side: it accepts what is
 * pending, reads each open link into its inbound buffer, and lets TakeFrames hand complete frames
 * to OnFrame, which files them and may answer a flush. The sending methods go through SendFrame to
 * Write, which may close the link when the stream fails. Closed links stay in m_links with their
 * records, so an index handed to a test keeps its meaning for the life of the peer.
 */
#include "peers/RelayPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vyra::test {

namespace {

constexpr uint32_t kLoopback = 0x7f000001;
constexpr size_t kReadChunk = 65536;
// How long a write may wait for room before the connection counts as stuck.
constexpr int kWriteWaitMs = 2000;

uint32_t Big32(const uint8_t* in) {
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

}  // namespace

// If a step fails, m_listenFd stays -1: IsValid then returns false and Poll returns 0 without
// waiting.
RelayPeer::RelayPeer(Clock& clock) : m_clock(clock) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    m_listenFd = fd;
    m_port = ntohs(address.sin_port);
}

RelayPeer::~RelayPeer() {
    for (const std::unique_ptr<Link>& link : m_links)
        if (link->fd != -1)
            ::close(link->fd);
    if (m_listenFd != -1)
        ::close(m_listenFd);
}

NetAddress RelayPeer::Address() const {
    return NetAddress(kLoopback, m_port);
}

// The length counts the body without the 5-byte header. A body of 300 bytes gets the length bytes
// 00 00 01 2C and makes a frame of 305 bytes.
RelayPeer::Bytes RelayPeer::FrameBytes(uint8_t type, std::span<const uint8_t> body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    Bytes frame(kHeaderSize + body.size());
    frame[0] = type;
    frame[1] = static_cast<uint8_t>(n >> 24);
    frame[2] = static_cast<uint8_t>(n >> 16);
    frame[3] = static_cast<uint8_t>(n >> 8);
    frame[4] = static_cast<uint8_t>(n);
    if (!body.empty())
        std::copy(body.begin(), body.end(), frame.begin() + kHeaderSize);
    return frame;
}

int RelayPeer::Poll(int timeoutMs) {
    if (m_listenFd == -1)
        return 0;
    std::vector<pollfd> entries = {{m_listenFd, POLLIN, 0}};
    for (const std::unique_ptr<Link>& link : m_links)
        if (link->fd != -1)
            entries.push_back({link->fd, POLLIN, 0});
    if (::poll(entries.data(), entries.size(), timeoutMs) <= 0)
        return 0;
    // The result is the growth of connections plus recorded frames. With 2 links and 3 frames
    // before (5), one new link and two new frames give 8, so Poll returns 3.
    size_t before = m_links.size();
    for (const std::unique_ptr<Link>& link : m_links) before += link->record.frames.size();
    // Accepting comes first so that a new connection's opening bytes can be read in the same call.
    // New links were not in the poll set, which is fine because their sockets do not block.
    AcceptPending();
    for (const std::unique_ptr<Link>& link : m_links) {
        if (link->fd == -1)
            continue;
        // Bytes that came before the end of the stream are still cut into frames, so a final frame
        // followed by an immediate close is recorded. If TakeFrames has already closed the link
        // for an over-long body, the CloseLink call after it does nothing and closedByUs stays
        // true.
        if (!ReadLink(*link)) {
            TakeFrames(*link);
            CloseLink(*link, false);
            continue;
        }
        TakeFrames(*link);
    }
    size_t after = m_links.size();
    for (const std::unique_ptr<Link>& link : m_links) after += link->record.frames.size();
    return static_cast<int>(after - before);
}

void RelayPeer::AcceptPending() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd == -1)
            return;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Each link lives on the heap, so a Connection reference from GetConnection stays valid
        // when m_links grows.
        auto link = std::make_unique<Link>();
        link->fd = fd;
        link->record.acceptedAt = m_clock.Monotonic();
        m_links.push_back(std::move(link));
    }
}

bool RelayPeer::ReadLink(Link& link) {
    for (;;) {
        uint8_t chunk[kReadChunk];
        const ssize_t n = ::recv(link.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            link.inbound.insert(link.inbound.end(), chunk, chunk + n);
            continue;
        }
        // An interrupted read is treated like an empty socket: the link stays open and the next
        // Poll carries on.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;
        return false;  // end of stream or a reset
    }
}

void RelayPeer::TakeFrames(Link& link) {
    size_t offset = 0;
    // The descriptor is tested on each round because OnFrame may close the link when a flush
    // answer cannot be written.
    while (link.fd != -1 && link.inbound.size() - offset >= kHeaderSize) {
        const uint8_t* header = link.inbound.data() + offset;
        const uint32_t length = Big32(header + 1);
        // Checked before the body has arrived, so a huge length closes the link instead of filling
        // inbound.
        if (length > kMaxBody) {
            CloseLink(link, true);
            return;
        }
        // An incomplete frame stays buffered for a later Poll. With length 10 and 12 bytes held,
        // 12 - 5 = 7 is less than 10, so the loop stops. The loop condition keeps the subtraction
        // from wrapping.
        if (link.inbound.size() - offset - kHeaderSize < length)
            break;
        Frame frame;
        frame.type = header[0];
        // Copied out, because header points into inbound, whose front is erased below.
        frame.body.assign(header + kHeaderSize, header + kHeaderSize + length);
        frame.when = m_clock.Monotonic();
        offset += kHeaderSize + length;
        OnFrame(link, std::move(frame));
    }
    link.inbound.erase(link.inbound.begin(),
                       link.inbound.begin() + static_cast<std::ptrdiff_t>(offset));
}

void RelayPeer::OnFrame(Link& link, Frame frame) {
    Connection& record = link.record;
    switch (frame.type) {
        case kProxyHello:
            // The first hello of at least 20 bytes sets the key and token; exactly 20 gives an
            // empty token. Shorter or repeated hellos appear in frames alone.
            if (!record.helloAt && frame.body.size() >= kKeyLength) {
                record.helloAt = frame.when;
                record.key.assign(frame.body.begin(), frame.body.begin() + kKeyLength);
                record.token.assign(frame.body.begin() + kKeyLength, frame.body.end());
            }
            break;
        case kMessage:
            // A copy, since the frame itself is moved into frames at the end.
            record.messages.push_back(frame.body);
            break;
        case kDatagrams:
            record.datagrams.push_back(frame.body);
            break;
        case kFlush:
            // When the write fails the acknowledgement is not counted, but the flush is still
            // recorded below.
            if (m_answerFlush && Write(link, FrameBytes(kFlushAck)))
                ++record.flushAcksSent;
            break;
        case kFlushAck:
            ++record.flushAcksReceived;
            break;
        default:
            break;
    }
    record.frames.push_back(std::move(frame));
}

// Sends all the bytes or closes the link, as a frame cut short would leave the other side
// misreading what follows.
bool RelayPeer::Write(Link& link, const Bytes& bytes) {
    size_t done = 0;
    while (link.fd != -1 && done < bytes.size()) {
        const ssize_t n = ::send(link.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Waits for room, then retries from done. The limit applies to each wait, not to the
            // whole write; a timed-out wait falls through to the close.
            pollfd entry{link.fd, POLLOUT, 0};
            if (::poll(&entry, 1, kWriteWaitMs) > 0)
                continue;
        }
        CloseLink(link, false);
        return false;
    }
    return done == bytes.size();
}

bool RelayPeer::SendFrame(size_t index, uint8_t type, std::span<const uint8_t> body) {
    if (index >= m_links.size())
        return false;
    return Write(*m_links[index], FrameBytes(type, body));
}

bool RelayPeer::Pair(size_t index) {
    if (!SendFrame(index, kProxyConnected))
        return false;
    // Set after the frame was written, so a failed send leaves the record unpaired.
    m_links[index]->record.paired = true;
    return true;
}

bool RelayPeer::SendMessage(size_t index, std::span<const uint8_t> message) {
    return SendFrame(index, kMessage, message);
}

bool RelayPeer::SendDatagrams(size_t index, std::span<const uint8_t> payloads, bool flush) {
    if (!SendFrame(index, kDatagrams, payloads))
        return false;
    // False can also mean that the datagrams went out and the flush after them failed.
    return !flush || SendFrame(index, kFlush);
}

void RelayPeer::Close(size_t index) {
    if (index < m_links.size())
        CloseLink(*m_links[index], true);
}

void RelayPeer::CloseLink(Link& link, bool byUs) {
    // The first close decides closedAt and closedByUs; later calls leave them alone.
    if (link.fd == -1)
        return;
    ::close(link.fd);
    link.fd = -1;
    link.record.closedAt = m_clock.Monotonic();
    link.record.closedByUs = byUs;
}

}  // namespace vyra::test
