// The reader of a network camera that serves JPEG images over HTTP, as an
// endless multipart stream or one image per request. A non-blocking TCP
// client polled once per turn of the camera's network thread: it sends the
// request (Basic or Digest authorization), cuts images out of the response
// (MJPEGResponseParser), hands on average at most one image per 65 ms to the
// frame hub (and asks a single-image camera no more often), shows the
// offline placeholder after a minute without images, reconnects by fixed
// delays, and, when the configured URL yields no JPEG data, probes
// the known camera paths (KnownCameraUrlPaths) on the same host and port
// and stores the first that delivers. Failures are shown as the camera's
// network-camera error text.
//
// The connection manager creates one reader per network camera, calls
// Create(0), Connect(url), then Process every turn. Every interval runs on
// the injected clock. Used only on the camera's network thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/DigestAuthorization.h"
#include "capture/HttpRequestSocket.h"
#include "capture/KnownCameraUrlPaths.h"
#include "capture/MJPEGResponseParser.h"
#include "core/ByteBuffer.h"
#include "platform/Clock.h"

namespace vyra {

class CameraSettings;
class MJPEGSocketOwner;

class MJPEGSocket final : public HttpRequestSocket::Client {
public:
    // Authorization schemes the camera asked for.
    static constexpr int kAuthNone = 0;
    static constexpr int kAuthBasic = 1;
    static constexpr int kAuthDigest = 2;

    // A connect, or a connection without bytes, lasting longer fails.
    static constexpr int64_t kTimeoutMs = 10000;
    // At most one image per this spacing on average is handed on; the next
    // is due one spacing after the previous one was due (not after it
    // arrived), so a 15 fps camera keeps its rate through jitter.
    static constexpr int64_t kFrameSpacingMs = 65;
    static constexpr std::chrono::milliseconds kFrameSpacing{kFrameSpacingMs};
    // Whole seconds without an image handed on before the placeholder shows.
    static constexpr int64_t kOfflineSeconds = 60;
    static constexpr int kRetryDelaySeconds = 5;
    static constexpr size_t kReadSize = 65536;
    // Reads per turn, so a fast camera cannot hold its network thread.
    static constexpr int kMaxReadsPerTurn = 16;

    static constexpr const char* kProbeExhaustedText =
        "Cannot find JPEG data. Your network IP camera may not be supported. Please click the "
        "\"?\" button to verify your camera's Camera URL.";

    // owner may be null (no camera audio is started).
    MJPEGSocket(int cameraIndex, MJPEGSocketOwner* owner, Clock& clock = Clock::System(),
                NameResolver::ResolveFunction resolve = NameResolver::ResolveWithSystem);
    ~MJPEGSocket() override;
    MJPEGSocket(const MJPEGSocket&) = delete;
    MJPEGSocket& operator=(const MJPEGSocket&) = delete;

    // A new socket bound to port (0: any); 0, or -1 (logged) on failure.
    int Create(int port);
    // Starts connecting to url's host and port; later reconnects use url
    // again. A URL longer than kMaxCameraUrlLength or holding a control
    // character is refused with the connect-failure text.
    void Connect(const std::string& url);
    // One turn: the placeholder rule, a due reconnect, one wait of at most
    // wait, the time-outs. Returns what the wait returned, 1 after starting
    // a due reconnect, 0 while one is pending, -1 when the socket is closed
    // and nothing is pending.
    int Process(std::chrono::milliseconds wait = std::chrono::milliseconds(1));
    // 0: the connection is up, send the request; otherwise it failed.
    void OnConnect(int error) override;
    // Reads what arrived and examines it.
    void OnReceive() override;
    // Closes and schedules a new connection delaySeconds from now (-1 and 0:
    // at the next turn).
    void Reconnect(int delaySeconds);
    // Closes the socket and empties the buffer.
    void Close();
    bool IsValid() const { return m_socket.IsOpen(); }
    // What the network thread's wait watches for this reader.
    const HttpRequestSocket& GetSocket() const { return m_socket; }

    // State, for the manager and tests.
    const std::string& GetUrl() const { return m_url; }
    bool IsProbing() const { return m_probing; }
    bool IsPathConfirmed() const { return m_pathConfirmed; }
    bool IsUsingHttp10() const { return m_useHttp10; }
    bool HasFrame() const { return m_hasFrame; }
    // Images cut out of responses so far, handed on or dropped.
    uint64_t GetImageCount() const { return m_imageCount; }
    int GetAuthType() const { return m_authType; }
    uint32_t GetNonceCount() const { return m_nonceCount; }
    bool IsReconnectPending() const { return m_reconnectAt.has_value(); }
    const std::string& GetCurrentProbeUrl() const { return m_currentProbeUrl; }
    int32_t GetProbeKind() const { return m_probeKind; }
    const KnownCameraUrlPaths& GetProbeTable() const { return m_probeTable; }

private:
    enum class Examined { kReadOn, kEnded };

    Examined Examine();
    Examined ExamineHeader();
    Examined ExamineImages();
    void OnUnauthorized();
    void CompleteProbe();
    // The request URL of this connection; empty when nothing is to be sent.
    std::string ChooseRequestUrl(const CameraSettings& settings);
    std::string BuildRequest(const CameraSettings& settings, const std::string& requestUrl);
    void SendRequest(const std::string& request);
    // Close, then at once a new connection to the URL.
    void RestartNow();
    // The spacing rule: whether an image arriving now is handed on, and the
    // next due time once one was.
    bool IsFrameDue(Clock::MonoTime now) const;
    void MarkFramePassed(Clock::MonoTime now);
    void SetError(const std::string& text) const;

    int m_cameraIndex;
    MJPEGSocketOwner* m_owner;
    Clock& m_clock;
    HttpRequestSocket m_socket;
    MJPEGResponseParser m_parser;
    std::vector<uint8_t> m_chunk;
    Clock::MonoTime m_lastReceive{};
    std::optional<Clock::MonoTime> m_reconnectAt;
    // Unset: no image handed on since the reader began or since the last
    // placeholder.
    std::optional<Clock::MonoTime> m_lastFramePassed;
    // When the next image may be handed on; unset before the first.
    std::optional<Clock::MonoTime> m_nextFrameDue;
    bool m_useHttp10 = false;
    bool m_hasFrame = false;
    uint64_t m_imageCount = 0;

    bool m_probing = false;
    bool m_pathConfirmed = false;
    KnownCameraUrlPaths m_probeTable;
    KnownCameraUrlPath m_currentProbeRow;
    std::string m_currentProbeUrl;
    int32_t m_probeKind = KnownCameraUrlPath::kKindUnmarked;
    // The probe row that drew the 401 that taught the scheme is asked again.
    bool m_repeatProbeRow = false;

    int m_authType = kAuthNone;
    bool m_authReported = false;
    DigestChallenge m_challenge;
    uint32_t m_nonceCount = 0;

    std::string m_url;
};

// Reports the camera's authorization scheme to the usage analytics:
// "Digest" for 2, "Basic" for 1, "None" for anything else.
void ReportIpCameraAuthType(int authType);

}  // namespace vyra
