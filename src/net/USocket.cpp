#include "net/USocket.h"

#include <arpa/inet.h>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "core/Log.h"
#include "core/NetworkInterfaces.h"
#include "net/BoundPort.h"
#include "net/Connection.h"
#include "net/PollSet.h"

namespace vyra {

namespace {

// "en" followed by a number: the interface naming that marks the wired or
// wireless primary interface.
bool IsEnNumberName(const std::string& name) {
    // A digit has to follow directly: "en0" matches, while "enp3s0" and "eno1" do not and can only
    // be chosen by the second pass. The cast keeps isdigit defined for characters with a negative
    // value.
    return name.size() > 2 && name.compare(0, 2, "en") == 0 &&
           std::isdigit(static_cast<unsigned char>(name[2])) != 0;
}

// The first "en<number>" interface, else the first that is not a loopback
// interface, else the wildcard address (0).
uint32_t ChooseLocalIPv4(const std::vector<NetworkInterfaces::Entry>& entries) {
    // Two full passes, so an "en0" listed last still wins over a "wlan0" listed first. Entries
    // with address 0 are skipped in both.
    for (const auto& entry : entries) {
        if (entry.ipv4 != 0 && IsEnNumberName(entry.name))
            return entry.ipv4;
    }
    for (const auto& entry : entries) {
        if (entry.ipv4 != 0 && (entry.flags & IFF_LOOPBACK) == 0)
            return entry.ipv4;
    }
    return 0;
}

}  // namespace

USocket::USocket(Clock& clock) : m_clock(clock) {}

USocket::~USocket() {
    if (m_descriptor != -1)
        ::close(m_descriptor);
}

int USocket::Bind(int port, bool broadcast) {
    // A re-bind without a Close would leak the old descriptor.
    if (m_descriptor != -1)
        Close();
    m_descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_descriptor == -1) {
        LogMessage("Error creating socket", 3);
        return -1;
    }
    // Packet information is switched on before the bind, so even the first datagram to arrive
    // carries its destination address. Without it PacketDestination would return 0.
    const int on = 1;
    ::setsockopt(m_descriptor, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    if (broadcast)
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

    if (!BindAnyAddress(m_descriptor, port)) {
        LogMessage("Error binding socket", 3);
        Close();
        return -1;
    }

    // Read back from the descriptor because port 0 lets the kernel pick one. It is stored before
    // the local address is built, and SetLocalIPv4 reuses it for every later address.
    m_boundPort = GetLocalPort();
    m_localAddress = NetAddress(ChooseLocalIPv4(NetworkInterfaces::List()), m_boundPort);
    m_sendPending = false;
    return 0;
}

// May be called repeatedly: the descriptor becomes -1, which the poll methods and SendNow check
// before they touch it. Queue records and their owner pointers survive, so owners still have to be
// removed before they are deleted.
void USocket::Close() {
    if (m_descriptor != -1)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_sendPending = false;
}

uint16_t USocket::GetLocalPort() const {
    return BoundPort(m_descriptor);
}

void USocket::SetLocalIPv4(uint32_t ipv4) {
    // Rebuilt only on a change: the steady receive path stays a comparison.
    if (m_localAddress.GetIPv4() != ipv4 || m_localAddress.GetPort() != m_boundPort)
        m_localAddress = NetAddress(ipv4, m_boundPort);
}

// POLLOUT is asked for only while something is pending. An idle UDP socket is nearly always
// writable, so asking every time would make poll return at once instead of waiting.
short USocket::PollEvents() const {
    if (m_descriptor == -1)
        return 0;
    return static_cast<short>(POLLIN | POLLPRI | (m_sendPending ? POLLOUT : 0));
}

int USocket::Process(std::chrono::milliseconds wait) {
    if (m_descriptor == -1)
        return 0;
    pollfd entry{};
    entry.fd = m_descriptor;
    entry.events = PollEvents();
    const int result = ::poll(&entry, 1, static_cast<int>(wait.count()));
    if (result > 0)
        HandlePollEvents(entry.revents);
    return result;
}

int USocket::HandlePollEvents(short revents) {
    if (revents == 0 || m_descriptor == -1)
        return 0;
    if (IsReadable(revents))
        OnReceive();
    // The descriptor is tested again because OnReceive runs subclass code that may have closed the
    // socket.
    if (m_sendPending && m_descriptor != -1 && IsWritable(revents))
        OnSend();
    if (IsExceptional(revents))
        LogMessage("USocket::OnError", 0);
    return 1;
}

// Finds the owner's record by linear search, or appends one. A null owner is a key like any other,
// so all senders without an owner share one queue. The reference points into a vector: it is good
// only until a record is added or erased.
USocket::ConnectionSendQueue& USocket::QueueOf(Connection* owner) {
    for (auto& queue : m_queues) {
        if (queue.owner == owner)
            return queue;
    }
    m_queues.push_back(ConnectionSendQueue{owner, {}});
    return m_queues.back();
}

void USocket::Send(Connection* owner, const void* data, int length, const Host& to) {
    const NetAddress destination = to.BestAddress();
    // Port 0 can never be sent to: queued, it would stall its owner's queue.
    if (data == nullptr || length <= 0 || destination.GetPort() == 0)
        return;
    QueueOf(owner).datagrams.push_back(
        OutgoingDatagram{ByteBuffer(data, static_cast<unsigned>(length)), destination});
    m_sendPending = true;
}

int USocket::PortRangeCopyCount(int n) {
    if (n <= 0)
        return 6;
    // Fewer tries left means more copies: n = 33 or more gives 1, n = 30 gives 2^3 = 8, and n = 23
    // or less gives the maximum, 2^10 = 1024. The clamp keeps the shift between 0 and 10.
    return 1 << std::clamp(33 - n, 0, 10);
}

// With 6 copies and port 5000 the queue receives 5000, 5002, 5003, 5004, 5005 and finally 5001.
// From port 65534 the order is 65534, 1, 2, 3, 65535: the second copy would wrap to port 0 and is
// skipped.
void USocket::SendToPortRange(Connection* owner, const void* data, int length, const Host& to,
                              int n) {
    const NetAddress best = to.BestAddress();
    if (data == nullptr || length <= 0 || best.GetPort() == 0)
        return;
    const int count = PortRangeCopyCount(n);
    const uint16_t base = best.GetPort();
    ConnectionSendQueue& queue = QueueOf(owner);
    for (int i = 1; i <= count; ++i) {
        // Copy 1 goes to the port itself, the last to port + 1, the rest to
        // port + i; ports wrap at 16 bits.
        int offset = i;
        if (i == 1)
            offset = 0;
        else if (i == count)
            offset = 1;
        const auto port = static_cast<uint16_t>(base + offset);
        if (port == 0)
            continue;
        NetAddress destination = best;
        destination.SetPort(port);
        queue.datagrams.push_back(
            OutgoingDatagram{ByteBuffer(data, static_cast<unsigned>(length)), destination});
    }
    if (queue.datagrams.empty()) {
        RemoveConnection(owner);
        return;
    }
    m_sendPending = true;
}

void USocket::SendNow(const void* data, int length, const Host& to) {
    m_sendPending = true;
    const NetAddress destination = to.BestAddress();
    if (m_descriptor == -1 || data == nullptr || length < 0 || destination.GetPort() == 0)
        return;
    (void)SendTo(data, static_cast<size_t>(length), destination.GetIPv4SockAddr());
}

ssize_t USocket::SendTo(const void* data, size_t length, const sockaddr_in& to) {
    return ::sendto(m_descriptor, data, length, MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Differs from -1 when the record exists but is drained: during EmptyHook the owner still sees 0,
// because OnSend erases the record only after the hook returns.
int32_t USocket::PendingCount(const Connection* owner) const {
    for (const auto& queue : m_queues) {
        if (queue.owner == owner)
            return static_cast<int32_t>(queue.datagrams.size());
    }
    return -1;
}

void USocket::RemoveConnection(const Connection* owner) {
    std::erase_if(m_queues, [owner](const ConnectionSendQueue& q) { return q.owner == owner; });
}

bool USocket::SendHead(ConnectionSendQueue& queue) {
    const OutgoingDatagram& datagram = queue.datagrams.front();
    const ssize_t sent = SendTo(datagram.data.Data(), datagram.data.Length(),
                                datagram.destination.GetIPv4SockAddr());
    // Queued datagrams are never empty, so 0 means nothing was sent; the datagram stays and the
    // flush stops.
    if (sent == 0)
        return false;
    if (sent < 0) {
        // Saved at once, since building the address text or logging may change errno.
        const int error = errno;
        // Only a full send buffer is worth waiting for; the datagram stays.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return false;
        const std::string to = datagram.destination.ToString();
        if (error == EADDRNOTAVAIL)
            LogMessageFormat(4, "SOCKET ERROR SENDING - (%d) EADDRNOTAVAIL - TO: %s", error,
                             to.c_str());
        LogMessageFormat(4, "SOCKET ERROR SENDING - %d - TO: %s", error, to.c_str());
    }
    // Sent or dropped: either way it is done with.
    if (queue.owner != nullptr)
        queue.owner->SetLastSend(m_clock.Monotonic());
    // Ends the life of the datagram that the reference above names, so it has to come after the
    // last use of it.
    queue.datagrams.pop_front();
    return true;
}

// Each pass sends one datagram per queue. With A holding three and B one, the order is A1, B1, A2,
// A3. Records are reached by index rather than by reference because EmptyHook may add or remove
// some and so move the vector's contents.
void USocket::OnSend() {
    while (!m_queues.empty()) {
        size_t i = 0;
        while (i < m_queues.size()) {
            if (m_queues[i].datagrams.empty()) {
                m_queues.erase(m_queues.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // Returns with m_sendPending still set, so the next poll asks for POLLOUT again and
            // the flush resumes.
            if (!SendHead(m_queues[i]))
                return;
            if (!m_queues[i].datagrams.empty()) {
                ++i;
                continue;
            }
            // The owner is copied out first, as the record may be gone after the hook. If it was
            // removed, the next record has slid into position i; neither branch below then
            // applies, and that record is served next.
            Connection* owner = m_queues[i].owner;
            if (owner != nullptr)
                owner->EmptyHook();
            // The hook may have queued more, or dropped the record itself.
            if (i < m_queues.size() && m_queues[i].owner == owner && !m_queues[i].datagrams.empty())
                ++i;
            else if (i < m_queues.size() && m_queues[i].owner == owner)
                m_queues.erase(m_queues.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    m_sendPending = false;
}

ssize_t USocket::ReceiveDatagram(uint8_t* data, size_t size, sockaddr_in& from,
                                 uint32_t& destination) {
    alignas(cmsghdr) uint8_t control[1024];
    from = sockaddr_in{};
    iovec vector{data, size};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = ::recvmsg(m_descriptor, &message, 0);
    // The control buffer holds usable data only after a successful receive, so a failure reports
    // address 0 instead of parsing it.
    destination = length >= 0 ? PacketDestination(message) : 0;
    return length;
}

uint32_t USocket::PacketDestination(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
            c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            // Copied out with memcpy because CMSG_DATA is not guaranteed to be aligned for
            // in_pktinfo.
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return ntohl(info.ipi_addr.s_addr);
        }
    }
    return 0;
}

}  // namespace vyra
