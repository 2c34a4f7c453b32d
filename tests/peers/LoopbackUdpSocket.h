// A non-blocking UDP socket on 127.0.0.1 with a system-chosen port and
// buffers large enough for a whole window of chunks in either direction, as
// the test peers use. Header-only; plain BSD sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vyra::test {

// A non-blocking UDP socket bound to ip (127.0.0.1 unless given) on a free
// port: the descriptor and its port, or -1 when it could not be made.
inline int OpenLoopbackUdpSocket(uint16_t& port, int bufferSize = 4 << 20,
                                 uint32_t ip = INADDR_LOOPBACK) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return -1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace vyra::test
