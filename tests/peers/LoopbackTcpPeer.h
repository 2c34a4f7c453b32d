// A plain TCP peer on 127.0.0.1 for socket tests: the other end of a relay
// stream, driven byte by byte. It knows nothing of the code under test; the
// frames it sends and checks are written out as bytes in the tests.
// Used by one test thread; not thread-safe.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace vyra::testing {

// A listening socket on 127.0.0.1 and a free port; closes itself.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, backlog);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (m_fd != -1)
            ::close(m_fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return m_port; }
    int Descriptor() const { return m_fd; }
    // Waits up to timeout for a connection in the accept queue.
    bool WaitPending(std::chrono::milliseconds timeout) const {
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
    }
    // Accepts one connection (blocking up to timeout); -1 when none came.
    int Accept(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        if (!WaitPending(timeout))
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// One connected stream with blocking helpers bounded by time-outs.
class LoopbackTcpPeer {
public:
    LoopbackTcpPeer() = default;
    explicit LoopbackTcpPeer(int fd) : m_fd(fd) { NoDelay(); }
    ~LoopbackTcpPeer() { Close(); }
    LoopbackTcpPeer(const LoopbackTcpPeer&) = delete;
    LoopbackTcpPeer& operator=(const LoopbackTcpPeer&) = delete;

    // A blocking connect to 127.0.0.1:port.
    bool Connect(uint16_t port) {
        Close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        NoDelay();
        return true;
    }
    void Adopt(int fd) {
        Close();
        m_fd = fd;
        NoDelay();
    }
    bool IsOpen() const { return m_fd != -1; }
    int Descriptor() const { return m_fd; }
    uint16_t LocalPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    bool Write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads exactly count bytes, or what came before the time-out.
    std::vector<uint8_t> Read(size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::vector<uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (bytes.size() < count) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!Readable(std::max(left, std::chrono::milliseconds(0))))
                break;
            uint8_t chunk[65536];
            const size_t want = std::min(sizeof chunk, count - bytes.size());
            const ssize_t n = ::recv(m_fd, chunk, want, 0);
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }

    // Whether anything (data or end of stream) is waiting within timeout.
    bool Readable(std::chrono::milliseconds timeout) const {
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
    }

    // Closes with SO_LINGER 0, so the other end gets a reset.
    void Reset() {
        if (m_fd == -1)
            return;
        linger option{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        Close();
    }
    void Close() {
        if (m_fd != -1)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    void NoDelay() {
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    int m_fd = -1;
};

}  // namespace vyra::testing
