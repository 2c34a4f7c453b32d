#include "net/MacSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

#include "net/ConnectionManager.h"

namespace vyra {

namespace {

constexpr size_t kControlSize = 1024;

// The destination address (host order) from a datagram's packet
// information; 0 when none came.
uint32_t DestinationOf(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
            c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return ntohl(info.ipi_addr.s_addr);
        }
    }
    return 0;
}

}  // namespace

MacSocket::MacSocket(ConnectionManager* manager, Clock& clock)
    : USocket(clock), m_manager(manager) {}

void MacSocket::OnReceive() {
    uint8_t data[kReceiveBufferSize];
    alignas(cmsghdr) uint8_t control[kControlSize];
    while (IsValid()) {
        sockaddr_in from{};
        iovec vector{data, sizeof data};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = ::recvmsg(GetDescriptor(), &message, 0);
        if (length <= 0)
            return;
        SetLocalIPv4(DestinationOf(message));
        if (m_manager != nullptr)
            m_manager->OnReceive(data, static_cast<int>(length), this, NetAddress(from));
    }
}

}  // namespace vyra
