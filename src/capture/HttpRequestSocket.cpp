#include "capture/HttpRequestSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "capture/CameraUrl.h"
#include "capture/HttpRequest.h"
#include "core/Log.h"
#include "core/TimeHelpers.h"
#include "core/TurnDeadline.h"

namespace vyra {

// The resolver is built from the member, because the parameter has already been moved from; this
// relies on m_resolve being declared before m_resolver. The function is kept so that Close can
// build another resolver.
HttpRequestSocket::HttpRequestSocket(Clock& clock, NameResolver::ResolveFunction resolve)
    : m_clock(clock),
      m_resolve(std::move(resolve)),
      m_resolver(std::make_unique<NameResolver>(m_resolve)) {}

HttpRequestSocket::~HttpRequestSocket() {
    Close();
}

bool HttpRequestSocket::Create(int port) {
    Close();
    // Non-blocking, so connect returns at once and its outcome comes through Poll.
    m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_descriptor == -1) {
        LogMessage("Error creating socket", 4);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    // The range test comes before bind, since the cast to 16 bits would turn 70000 into 4464.
    if (port < 0 || port > 65535 ||
        ::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        LogMessage("Error binding socket", 4);
        Close();
        return false;
    }
    return true;
}

bool HttpRequestSocket::Connect(const std::string& url) {
    if (!IsUsableCameraUrl(url))
        return false;
    if (m_descriptor == -1)
        return true;
    // The clock starts before the lookup, so the connect time-out covers resolution and connect
    // together.
    m_connecting = true;
    m_connectStart = m_clock.Monotonic();
    m_failed = false;
    m_ended = false;
    const std::string host = UrlHost(url);
    const int port = UrlPort(url);
    if (host.empty() || port < 1 || port > 65535) {
        m_failed = true;
        return true;
    }
    if (m_resolvedAddress && host == m_resolvedHost && port == m_resolvedPort) {
        StartConnect(*m_resolvedAddress);
        return true;
    }
    ForgetAddress();
    m_resolvedHost = host;
    m_resolvedPort = port;
    m_resolving = true;
    m_resolver->Start(host, port);
    return true;
}

void HttpRequestSocket::StartConnect(const NetAddress& address) {
    const sockaddr_in remote = address.GetIPv4SockAddr();
    // EINPROGRESS is the normal answer here, and after EINTR the connect carries on in the
    // background; other errors are left for Poll to report.
    if (::connect(m_descriptor, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 &&
        errno != EINPROGRESS && errno != EINTR)
        m_failed = true;
}

void HttpRequestSocket::ForgetAddress() {
    m_resolvedAddress.reset();
    m_resolvedHost.clear();
    m_resolvedPort = 0;
}

void HttpRequestSocket::Close() {
    if (m_descriptor != -1)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_connecting = false;
    m_failed = false;
    m_ended = false;
    if (m_resolving) {
        // A lookup cannot be called back; a fresh resolver leaves its result
        // to drop.
        m_resolving = false;
        m_resolver = std::make_unique<NameResolver>(m_resolve);
    }
}

short HttpRequestSocket::PollEvents() const {
    if (m_descriptor == -1 || m_resolving || m_ended)
        return 0;
    return static_cast<short>(POLLIN | POLLPRI | (m_connecting ? POLLOUT : 0));
}

HttpRequestSocket::PollResult HttpRequestSocket::Poll(std::chrono::milliseconds wait) {
    if (m_descriptor == -1)
        return {-1, Event::kNone};
    if (m_resolving) {
        std::optional<NetAddress> resolved = m_resolver->Take();
        if (!resolved)
            return {0, Event::kNone};
        m_resolving = false;
        if (resolved->IsIPv4Empty()) {
            m_failed = true;
        } else {
            m_resolvedAddress = *resolved;
            StartConnect(*resolved);
        }
    }
    if (m_failed) {
        m_failed = false;
        m_connecting = false;
        ForgetAddress();
        return {0, Event::kConnectFailed};
    }
    if (m_ended)
        return {0, Event::kNone};

    pollfd entry{m_descriptor, PollEvents(), 0};
    const int count = ::poll(&entry, 1, static_cast<int>(wait.count()));
    if (count <= 0)
        return {0, Event::kNone};
    const short events = entry.revents;
    if (m_connecting) {
        if ((events & (POLLOUT | POLLERR | POLLHUP)) == 0)
            return {count, Event::kNone};
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        m_connecting = false;
        if (error != 0) {
            ForgetAddress();
            return {count, Event::kConnectFailed};
        }
        return {count, Event::kConnected};
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0)
        return {count, Event::kReadable};
    if ((events & POLLPRI) != 0)
        return {count, Event::kException};
    return {count, Event::kNone};
}

ssize_t HttpRequestSocket::Send(const std::string& text, int& error) {
    const ssize_t sent = ::send(m_descriptor, text.data(), text.size(), MSG_NOSIGNAL);
    error = sent < 0 ? errno : 0;
    return sent;
}

ssize_t HttpRequestSocket::Receive(uint8_t* into, size_t capacity, int& error) {
    const ssize_t received = ::recv(m_descriptor, into, capacity, 0);
    error = received < 0 ? errno : 0;
    if (received == 0)
        m_ended = true;
    return received;
}

int HttpRequestSocket::PollFor(Client& client, std::chrono::milliseconds wait) {
    const PollResult polled = Poll(wait);
    switch (polled.event) {
        case Event::kReadable:
            client.OnReceive();
            break;
        case Event::kConnected:
            client.OnConnect(0);
            break;
        case Event::kConnectFailed:
            client.OnConnect(-1);
            break;
        case Event::kException:
            LogMessage("OnError", 4);
            break;
        case Event::kNone:
            break;
    }
    return polled.count;
}

HttpRequestSocket::Turn HttpRequestSocket::PollWithTimeOuts(Client& client,
                                                            std::chrono::milliseconds wait,
                                                            const Clock::MonoTime& lastReceive,
                                                            int64_t timeoutMs) {
    Turn turn;
    turn.count = PollFor(client, wait);
    if (!IsOpen()) {
        turn.closed = true;
        return turn;
    }
    const Clock::MonoTime now = m_clock.Monotonic();
    if (m_connecting) {
        if (TurnDeadline::MillisecondsReached(now, m_connectStart, timeoutMs + 1))
            client.OnConnect(-1);
    } else {
        turn.silent = TurnDeadline::MillisecondsReached(now, lastReceive, timeoutMs + 1);
    }
    return turn;
}

bool HttpRequestSocket::ReadChunks(std::vector<uint8_t>& chunk, int maxReads,
                                   const std::function<bool(size_t)>& take) {
    // The socket is tested again on each pass because take may close it. maxReads bounds the turn,
    // and chunk must not be empty, as a zero-length receive returns 0 and would pass for the end
    // of the stream.
    for (int reads = 0; reads < maxReads && IsOpen(); ++reads) {
        int error = 0;
        const ssize_t received = Receive(chunk.data(), chunk.size(), error);
        if (received > 0) {
            if (!take(static_cast<size_t>(received)))
                return false;
            continue;
        }
        // 0: the camera closed; the reader's silence rule reconnects.
        if (received == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return false;
        LogMessageFormat(4, "OnReceive Error %u", static_cast<unsigned>(error));
        return true;
    }
    return false;
}

std::optional<std::string> HttpRequestSocket::SendRequest(const std::string& request) {
    int error = 0;
    const ssize_t sent = Send(request, error);
    if (sent >= 1)
        return std::nullopt;
    LogMessage("error sending", 4);
    if (sent != -1 || error == EAGAIN)
        return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, kCameraSendErrorFormat, error);
    LogMessage(text, 4);
    return std::string(text);
}

}  // namespace vyra
