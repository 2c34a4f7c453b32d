// One pan/tilt command to an HTTP network camera: a non-blocking TCP client
// that connects to the camera URL's host and port, sends the vendor's
// request (PTZRequest), reads the reply header (any status ends the command)
// and closes. A failed connect or a camera that does not answer within 10 s
// gets the same request again after 5 s; that wait is a retry time checked
// on later turns, so the network thread keeps serving meanwhile.
//
// The connection manager makes one per command (Create, Connect), calls
// Process every turn while IsValid, then deletes it. Every interval runs on
// the injected clock. Used only on the camera's network thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/HttpRequestSocket.h"
#include "capture/PTZReplyParser.h"
#include "capture/PTZRequest.h"
#include "platform/Clock.h"

namespace vyra {

class PTZSocket final : public HttpRequestSocket::Client {
public:
    static constexpr int64_t kTimeoutMs = 10000;
    static constexpr int kRetryDelaySeconds = 5;
    static constexpr size_t kReadSize = 65536;
    static constexpr int kMaxReadsPerTurn = 16;

    explicit PTZSocket(int cameraIndex, Clock& clock = Clock::System(),
                       NameResolver::ResolveFunction resolve = NameResolver::ResolveWithSystem);
    ~PTZSocket() override;
    PTZSocket(const PTZSocket&) = delete;
    PTZSocket& operator=(const PTZSocket&) = delete;

    // Stores the command, then a new socket bound to port (0: any); 0, or
    // -1 (logged) on failure.
    int Create(int port, PTZDirection command);
    // Starts connecting to url's host and port (the camera's "MJPEGURL").
    void Connect(const std::string& url);
    // One turn: a due retry, one wait of at most wait, the time-outs.
    // Returns what the wait returned, 1 after starting a due retry, 0 while
    // one is pending, -1 when the socket is closed and nothing is pending.
    int Process(std::chrono::milliseconds wait = std::chrono::milliseconds(1));
    void OnConnect(int error) override;
    void OnReceive() override;
    // Closes and sends the command again kRetryDelaySeconds from now.
    void Reconnect();
    void Close();
    // Still working: a socket is open or a retry is pending. False once the
    // reply header was read, and when no socket could be made.
    bool IsValid() const { return m_socket.IsOpen() || m_retryAt.has_value(); }
    // What the network thread's wait watches for this reader.
    const HttpRequestSocket& GetSocket() const { return m_socket; }

    PTZDirection GetCommand() const { return m_command; }
    bool IsHeaderParsed() const { return m_headerParsed; }
    bool IsRetryPending() const { return m_retryAt.has_value(); }

private:
    void SetError(const std::string& text) const;

    int m_cameraIndex;
    Clock& m_clock;
    HttpRequestSocket m_socket;
    PTZReplyParser m_reply;
    std::vector<uint8_t> m_chunk;
    Clock::MonoTime m_lastReceive{};
    std::optional<Clock::MonoTime> m_retryAt;
    bool m_headerParsed = false;
    PTZDirection m_command = 0;
    std::string m_url;
};

}  // namespace vyra
