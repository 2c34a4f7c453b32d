#include "net/MacSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

#include "net/ConnectionManager.h"

namespace vyra {

namespace {

constexpr size_t kControlSize = 1024;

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
        SetLocalIPv4(USocket::PacketDestination(message));
        if (m_manager != nullptr)
            m_manager->OnReceive(data, static_cast<int>(length), this, NetAddress(from));
    }
}

}  // namespace vyra
