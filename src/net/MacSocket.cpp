/*
 * Drains the camera's UDP socket: each datagram first updates the local address and then goes to
 * the manager, until a read returns nothing or the socket stops being valid, which is tested again
 * before every read.
 */
#include "net/MacSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

#include "net/ConnectionManager.h"

namespace vyra {

MacSocket::MacSocket(ConnectionManager* manager, Clock& clock)
    : USocket(clock), m_manager(manager) {}

void MacSocket::OnReceive() {
    uint8_t data[kReceiveBufferSize];
    while (IsValid()) {
        sockaddr_in from{};
        uint32_t destination = 0;
        const ssize_t length = ReceiveDatagram(data, sizeof data, from, destination);
        if (length <= 0)
            return;
        SetLocalIPv4(destination);
        if (m_manager != nullptr)
            m_manager->OnReceive(data, static_cast<int>(length), this, NetAddress(from));
    }
}

}  // namespace vyra
