#include "capture/PTZSocket.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "capture/CameraUrl.h"
#include "capture/HttpRequest.h"
#include "core/CameraSettings.h"
#include "core/Log.h"
#include "core/TurnDeadline.h"
#include "media/CameraStatusTable.h"

namespace vyra {

PTZSocket::PTZSocket(int cameraIndex, Clock& clock, NameResolver::ResolveFunction resolve)
    : m_cameraIndex(cameraIndex),
      m_clock(clock),
      m_socket(clock, std::move(resolve)),
      m_chunk(kReadSize),
      m_lastReceive(clock.Monotonic()) {}

PTZSocket::~PTZSocket() {
    LogMessage("Close()", 4);
    Close();
}

int PTZSocket::Create(int port, PTZDirection command) {
    m_command = command;
    return m_socket.Create(port) ? 0 : -1;
}

void PTZSocket::Connect(const std::string& url) {
    m_url = url;
    if (!m_socket.Connect(url)) {
        SetError(kCameraConnectFailedText);
        // No retry is set here, so IsValid turns false and the command is given up.
        Close();
    }
}

// Leaves m_retryAt alone, so a pending retry survives a close.
void PTZSocket::Close() {
    m_socket.Close();
    m_reply.Reset();
}

void PTZSocket::Reconnect() {
    Close();
    m_retryAt = m_clock.Monotonic() + std::chrono::seconds(kRetryDelaySeconds);
}

void PTZSocket::SetError(const std::string& text) const {
    CameraStatusTable::SetNetworkCameraError(m_cameraIndex, text);
}

int PTZSocket::Process(std::chrono::milliseconds wait) {
    if (m_retryAt) {
        if (!TurnDeadline::Reached(m_clock.Monotonic(), *m_retryAt))
            return 0;
        m_retryAt.reset();
        LogMessage("Re-Connecting ...", 4);
        Create(0, m_command);
        Connect(m_url);
        return 1;
    }
    if (!m_socket.IsOpen())
        return -1;

    const HttpRequestSocket::Turn turn =
        m_socket.PollWithTimeOuts(*this, wait, m_lastReceive, kTimeoutMs);
    if (turn.closed)
        return m_retryAt ? 0 : -1;
    if (turn.silent)
        Reconnect();
    return turn.count;
}

void PTZSocket::OnConnect(int error) {
    if (error != 0) {
        SetError(kCameraConnectFailedText);
        Reconnect();
        return;
    }
    // The time-out for the reply counts from here, not from the start of the connect.
    m_lastReceive = m_clock.Monotonic();
    m_headerParsed = false;
    m_reply.Reset();
    const CameraSettings settings(m_cameraIndex);
    if (HasControlCharacter(settings.mjpegLogin) || HasControlCharacter(settings.mjpegPass)) {
        SetError(kCameraAuthorizationFailedText);
        Close();
        return;
    }
    // The stored setting picks the dialect, while m_url, the address connected to, gives the Host
    // line.
    const std::string request = BuildPTZRequest(settings.mjpegURL, m_url, settings.mjpegLogin,
                                                settings.mjpegPass, m_command);
    if (const std::optional<std::string> failure = m_socket.SendRequest(request)) {
        SetError(*failure);
        Reconnect();
    }
}

void PTZSocket::OnReceive() {
    LogMessage("OnReceive", 4);
    const bool failed = m_socket.ReadChunks(m_chunk, kMaxReadsPerTurn, [this](size_t received) {
        m_lastReceive = m_clock.Monotonic();
        if (!m_reply.Feed(m_chunk.data(), received))
            return true;
        // Whatever the status (a refused login included), the command is
        // done.
        m_headerParsed = true;
        // Close also resets m_reply, so m_headerParsed is what remains to show that a reply came.
        Close();
        return false;
    });
    if (!failed)
        return;
    // A failure before the connect finished takes the connect error path, which also sets the
    // error text.
    if (m_socket.IsConnecting())
        OnConnect(-1);
    else
        Reconnect();
}

}  // namespace vyra
