/*
 * Serves HTTP on a loopback port chosen by the kernel and logs the request headers it receives.
 * The constructor opens the listener and starts a thread that takes one connection at a time: read
 * the header, log it, ask the responder for a reply, send that and close. The log is shared with
 * the test's thread under m_mutex, and m_arrived wakes WaitForRequests when it grows. The
 * destructor sets m_stop, which the loops check between 20 ms polls.
 */
#include "peers/HttpLoggingPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vyra::testing {

namespace {

// A request header larger than this is cut off and answered anyway.
constexpr size_t kMaxRequestBytes = 65536;

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has gone
// away into an error return instead of a SIGPIPE that would end the test.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string HttpLoggingPeer::OkReply() {
    return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string HttpLoggingPeer::StatusReply(int status, const std::string& reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Without a line break find gives npos, and substr then returns the whole text.
std::string HttpLoggingPeer::RequestLine(const std::string& request) {
    const size_t end = request.find("\r\n");
    return request.substr(0, end);
}

HttpLoggingPeer::HttpLoggingPeer(Responder responder) : m_responder(std::move(responder)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener == -1 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener != -1)
            ::close(m_listener);
        m_listener = -1;
        return;
    }
    // The port is read back and stored before the thread starts; when setup fails, no thread runs.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

HttpLoggingPeer::~HttpLoggingPeer() {
    m_stop = true;
    // Joined before the listener is closed, because Serve still polls that descriptor.
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener != -1)
        ::close(m_listener);
}

void HttpLoggingPeer::Serve() {
    while (!m_stop) {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, 20) != 1)
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection == -1)
            continue;
        ServeConnection(connection);
        ::close(connection);
    }
}

void HttpLoggingPeer::ServeConnection(int connection) {
    std::string request;
    // A client that sends nothing is dropped after a while, so one silent
    // connection cannot hold the peer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_stop && request.find("\r\n\r\n") == std::string::npos &&
           request.size() < kMaxRequestBytes && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{connection, POLLIN, 0};
        if (::poll(&entry, 1, 20) != 1)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        request.append(chunk, static_cast<size_t>(n));
    }
    // However the loop ended, a request without its closing blank line is neither logged nor
    // answered.
    if (request.find("\r\n\r\n") == std::string::npos)
        return;
    // Drops body bytes that came along with the header: in "GET / HTTP/1.1\r\n\r\nabc" the blank
    // line is found at 14, so 18 bytes stay.
    request.erase(request.find("\r\n\r\n") + 4);
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    m_arrived.notify_all();
    // Called without the lock, so a responder may itself read Requests(). The request is already
    // logged by now, so a waiter can wake before the reply is sent. An empty reply closes the
    // connection without an answer.
    const std::string reply = m_responder(request);
    if (!reply.empty())
        WriteAll(connection, reply);
    ::shutdown(connection, SHUT_WR);
}

std::vector<std::string> HttpLoggingPeer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t HttpLoggingPeer::RequestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

// Counts the whole log, not new arrivals, so a count already reached returns at once. False means
// the timeout passed first.
bool HttpLoggingPeer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

}  // namespace vyra::testing
