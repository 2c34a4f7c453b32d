/*
 * Binds IPv4 sockets to a local port and asks the system which port a socket has, converting
 * between host and network byte order.
 */
#include "net/BoundPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vyra {

uint16_t BoundPort(int descriptor) {
    if (descriptor == -1)
        return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool BindAnyAddress(int descriptor, int port) {
    // Tested before the cast to uint16_t, which would turn 65536 into 0, the port that lets the
    // system choose.
    if (port < 0 || port > 65535)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace vyra
