// A small HTTP/1.x server on 127.0.0.1 for camera-request tests: it takes
// one connection at a time, reads a request up to its empty line, records
// the request's bytes, writes the reply a responder chooses and closes. It
// knows nothing of the code under test: requests are kept as raw text and
// replies are written out as bytes by the tests.
//
// It serves on a thread of its own; every method is safe from the test
// thread. Destruction stops the thread and closes everything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyra::testing {

class HttpLoggingPeer {
public:
    // The reply to a request (its whole text, empty line included). An
    // empty reply closes the connection without a word.
    using Responder = std::function<std::string(const std::string& request)>;

    // "HTTP/1.1 200 OK" with an empty body.
    static std::string OkReply();
    // A status line and an empty header, for any status.
    static std::string StatusReply(int status, const std::string& reason);

    explicit HttpLoggingPeer(Responder responder = [](const std::string&) { return OkReply(); });
    ~HttpLoggingPeer();
    HttpLoggingPeer(const HttpLoggingPeer&) = delete;
    HttpLoggingPeer& operator=(const HttpLoggingPeer&) = delete;

    bool IsListening() const { return m_listener != -1; }
    uint16_t Port() const { return m_port; }

    // Every request so far, in arrival order.
    std::vector<std::string> Requests() const;
    size_t RequestCount() const;
    // Waits until at least count requests arrived; false at the time-out.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

    // The first line of a request, without its line end.
    static std::string RequestLine(const std::string& request);

private:
    void Serve();
    void ServeConnection(int connection);

    Responder m_responder;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace vyra::testing
