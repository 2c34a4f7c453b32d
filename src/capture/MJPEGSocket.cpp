#include "capture/MJPEGSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "capture/CameraUrl.h"
#include "capture/HttpRequest.h"
#include "capture/MJPEGSocketOwner.h"
#include "core/CameraSettings.h"
#include "core/Log.h"
#include "core/PXAnalytics.h"
#include "core/TimeHelpers.h"
#include "core/TurnDeadline.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "media/OfflineImage.h"

namespace vyra {

namespace {}  // namespace

void ReportIpCameraAuthType(int authType) {
    PXAnalytics::logIPCameraAuthType(authType == MJPEGSocket::kAuthDigest  ? "Digest"
                                     : authType == MJPEGSocket::kAuthBasic ? "Basic"
                                                                           : "None");
}

MJPEGSocket::MJPEGSocket(int cameraIndex, MJPEGSocketOwner* owner, Clock& clock,
                         NameResolver::ResolveFunction resolve)
    : m_cameraIndex(cameraIndex),
      m_owner(owner),
      m_clock(clock),
      m_socket(clock, std::move(resolve)),
      m_chunk(kReadSize),
      m_lastReceive(clock.Monotonic()) {}

MJPEGSocket::~MJPEGSocket() {
    LogMessage("Close()", 4);
    Close();
}

int MJPEGSocket::Create(int port) {
    return m_socket.Create(port) ? 0 : -1;
}

void MJPEGSocket::Connect(const std::string& url) {
    m_url = url;
    if (!m_socket.Connect(url)) {
        SetError(kCameraConnectFailedText);
        Close();
    }
}

void MJPEGSocket::Close() {
    m_socket.Close();
    m_parser.Reset();
}

// A delay of 0 or less gives a deadline of now, which the next Process finds due. A later call
// replaces the deadline.
void MJPEGSocket::Reconnect(int delaySeconds) {
    Close();
    m_reconnectAt = m_clock.Monotonic() + std::chrono::seconds(delaySeconds > 0 ? delaySeconds : 0);
}

// Bypasses m_reconnectAt, so the new connection starts within the current turn. A caller inside
// the read loop must return kEnded afterwards, as the buffer it was working on is gone.
void MJPEGSocket::RestartNow() {
    Close();
    Create(0);
    Connect(m_url);
}

void MJPEGSocket::SetError(const std::string& text) const {
    CameraStatusTable::SetNetworkCameraError(m_cameraIndex, text);
}

int MJPEGSocket::Process(std::chrono::milliseconds wait) {
    Clock::MonoTime now = m_clock.Monotonic();
    // One placeholder per silence: the next needs a real image first.
    if (m_hasFrame && m_lastFramePassed &&
        TurnDeadline::WholeSecondsReached(now, *m_lastFramePassed, kOfflineSeconds + 1)) {
        m_lastFramePassed.reset();
        ByteBuffer offline = LoadOfflineImage();
        if (offline.Length() > 0)
            FrameHub::OnJpegFrame(m_cameraIndex, std::move(offline));
    }
    if (m_reconnectAt) {
        if (!TurnDeadline::Reached(now, *m_reconnectAt))
            return 0;
        m_reconnectAt.reset();
        Create(0);
        Connect(m_url);
        return 1;
    }
    if (!IsValid())
        return -1;

    const HttpRequestSocket::Turn turn =
        m_socket.PollWithTimeOuts(*this, wait, m_lastReceive, kTimeoutMs);
    if (turn.closed)
        return -1;
    if (turn.silent)
        Reconnect(m_probing ? -1 : kRetryDelaySeconds);
    return turn.count;
}

void MJPEGSocket::OnConnect(int error) {
    if (error != 0) {
        SetError(kCameraConnectFailedText);
        Reconnect(kRetryDelaySeconds);
        return;
    }
    // Silence is counted from the connect, not from the previous connection's last byte.
    m_lastReceive = m_clock.Monotonic();
    m_parser.Reset();
    const CameraSettings settings(m_cameraIndex);
    const std::string requestUrl = ChooseRequestUrl(settings);
    if (requestUrl.empty())
        return;
    // Outside text that could end a line must never reach the request; the
    // reader then waits, like after a refused login, until it is made anew.
    if (!IsUsableCameraUrl(requestUrl)) {
        SetError(kCameraConnectFailedText);
        Close();
        return;
    }
    if (HasControlCharacter(settings.mjpegLogin) || HasControlCharacter(settings.mjpegPass)) {
        SetError(kCameraAuthorizationFailedText);
        Close();
        return;
    }
    SendRequest(BuildRequest(settings, requestUrl));
}

// While probing, each call takes the next table row, so one connection tries one path; a row that
// drew the first 401 is kept for one more call.
std::string MJPEGSocket::ChooseRequestUrl(const CameraSettings& settings) {
    if (!m_probing)
        return settings.mjpegURL;
    if (m_repeatProbeRow)
        m_repeatProbeRow = false;
    else
        m_currentProbeRow = m_probeTable.Next();
    m_probeKind = m_currentProbeRow.kind;
    // An empty path counts as the end of the table, and the empty result makes OnConnect send
    // nothing.
    if (m_currentProbeRow.path.empty()) {
        SetError(kProbeExhaustedText);
        return {};
    }
    // The connection itself still goes to the URL the reader was made with.
    m_currentProbeUrl = UrlBase(settings.mjpegURL) + m_currentProbeRow.path;
    return m_currentProbeUrl;
}

std::string MJPEGSocket::BuildRequest(const CameraSettings& settings,
                                      const std::string& requestUrl) {
    const std::string& login = settings.mjpegLogin;
    const std::string& password = settings.mjpegPass;
    const std::string path = UrlPath(requestUrl);
    std::string request = "GET " + path;
    // These cameras take their credentials in the query as well.
    if (IsVideoCgiUrl(settings.mjpegURL)) {
        request += settings.mjpegURL.find('?') == std::string::npos ? "?" : "&";
        request += "user=" + PercentEncode(login) + "&pwd=" + PercentEncode(password);
    }
    request += m_useHttp10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
    request += HttpHostLine(requestUrl);
    request += HttpUserAgentLine();
    if (m_authType == kAuthDigest && !(login.empty() && password.empty())) {
        // Raised before use: the first request answering a challenge carries 1, the second 2.
        ++m_nonceCount;
        request += DigestAuthorizationLine(login, password, m_challenge, path, m_nonceCount,
                                           NewDigestCnonce());
    } else {
        // Until a camera asks for Digest, credentials go as Basic.
        request += HttpBasicAuthorizationLine(login, password);
    }
    return request + "\r\n";
}

void MJPEGSocket::SendRequest(const std::string& request) {
    if (const std::optional<std::string> failure = m_socket.SendRequest(request)) {
        SetError(*failure);
        Reconnect(kRetryDelaySeconds);
    }
}

void MJPEGSocket::OnReceive() {
    // Each read is examined before the next is appended, which keeps the buffer bounded. Returning
    // false stops the loop, since after kEnded the connection these bytes came from is closed or
    // replaced.
    const bool failed = m_socket.ReadChunks(m_chunk, kMaxReadsPerTurn, [this](size_t received) {
        m_lastReceive = m_clock.Monotonic();
        m_parser.Append(m_chunk.data(), received);
        return Examine() != Examined::kEnded;
    });
    if (!failed)
        return;
    if (m_socket.IsConnecting())
        OnConnect(-1);
    else
        Reconnect(kRetryDelaySeconds);
}

MJPEGSocket::Examined MJPEGSocket::Examine() {
    if (!m_parser.IsHeaderParsed()) {
        if (ExamineHeader() == Examined::kEnded)
            return Examined::kEnded;
        // kReadOn can also mean an incomplete header. Once it is complete, body bytes from the
        // same read go straight on to ExamineImages.
        if (!m_parser.IsHeaderParsed())
            return Examined::kReadOn;
    }
    return ExamineImages();
}

MJPEGSocket::Examined MJPEGSocket::ExamineHeader() {
    switch (m_parser.ParseHeader()) {
        case MJPEGResponseParser::HeaderResult::kNeedMore:
            return Examined::kReadOn;
        case MJPEGResponseParser::HeaderResult::kStatus: {
            const int status = m_parser.Status();
            if (status == 404) {
                // A path that has delivered an image is retried after 5 seconds; before that, a
                // 404 starts probing or moves it to the next row.
                if (m_pathConfirmed) {
                    Reconnect(kRetryDelaySeconds);
                } else {
                    m_probing = true;
                    Reconnect(-1);
                }
                return Examined::kEnded;
            }
            // At most ten digits, eight characters and the terminator, 19 of 32 bytes; 500 gives
            // "500 - Error". A running probe stays on and tries its next row after the delay.
            char text[32];
            std::snprintf(text, sizeof text, "%u - Error", static_cast<unsigned>(status));
            SetError(text);
            Reconnect(kRetryDelaySeconds);
            return Examined::kEnded;
        }
        case MJPEGResponseParser::HeaderResult::kHeader:
            break;
    }
    if (m_parser.Status() == 401) {
        OnUnauthorized();
        return Examined::kEnded;
    }
    // Chunk-size lines would land inside the images: ask again as HTTP/1.0,
    // which has no chunked encoding.
    if (!m_useHttp10 &&
        m_parser.HeaderText().find("Transfer-Encoding: chunked") != std::string::npos) {
        LogMessage("MJPEG Camera is chunked, reconnecting", 4);
        // Nothing clears this flag, so a reader restarts for this reason at most once.
        m_useHttp10 = true;
        RestartNow();
        return Examined::kEnded;
    }
    return Examined::kReadOn;
}

// Learns a scheme only while none is known, so a 401 after that closes the reader with no
// reconnect scheduled, and Process returns -1 from then on. Basic is tested first and wins when
// the header matches both.
void MJPEGSocket::OnUnauthorized() {
    const std::string& header = m_parser.HeaderText();
    if (m_authType == kAuthNone) {
        if (FindIgnoringCase(header, "WWW-Authenticate: Basic") != std::string::npos) {
            m_authType = kAuthBasic;
        } else if (std::optional<DigestChallenge> challenge = ParseDigestChallenge(header)) {
            m_authType = kAuthDigest;
            m_challenge = std::move(*challenge);
            m_nonceCount = 0;
        }
        if (m_authType != kAuthNone) {
            // A probe row that asked for credentials gets them on its next try.
            m_repeatProbeRow = m_probing;
            Reconnect(0);
            return;
        }
    }
    // Credentials refused, or a scheme this reader does not speak: asking
    // again would only be refused again.
    SetError(kCameraAuthorizationFailedText);
    Close();
}

bool MJPEGSocket::IsFrameDue(Clock::MonoTime now) const {
    return !m_nextFrameDue || now >= *m_nextFrameDue;
}

void MJPEGSocket::MarkFramePassed(Clock::MonoTime now) {
    // Counted from when this image was due, so a camera's jitter does not
    // cost it frames; never from further back than one spacing, so a camera
    // that paused gets no burst.
    const Clock::MonoTime due =
        m_nextFrameDue ? std::max(*m_nextFrameDue, now - kFrameSpacing) : now;
    m_nextFrameDue = due + kFrameSpacing;
}

MJPEGSocket::Examined MJPEGSocket::ExamineImages() {
    for (;;) {
        const Clock::MonoTime now = m_clock.Monotonic();
        const bool passOn = IsFrameDue(now);
        ByteBuffer image;
        switch (m_parser.NextImage(passOn ? &image : nullptr)) {
            case MJPEGResponseParser::ImageResult::kNeedMore:
                return Examined::kReadOn;
            case MJPEGResponseParser::ImageResult::kNoJpegData:
                if (m_pathConfirmed) {
                    LogMessage(
                        "Couldn't find jpeg data, but we've decided this is the right path, so we "
                        "just try to reconnect.",
                        4);
                    Reconnect(kRetryDelaySeconds);
                } else {
                    LogMessage("Couldn't find jpeg data, starting to probe (or continuing).", 4);
                    m_probing = true;
                    Reconnect(-1);
                }
                return Examined::kEnded;
            case MJPEGResponseParser::ImageResult::kImage:
                ++m_imageCount;
                break;
        }
        if (m_probing)
            CompleteProbe();
        m_pathConfirmed = true;
        if (m_owner != nullptr && !m_hasFrame) {
            LogMessage("Calling StartAudio to start audio socket if needed.", 4);
            m_owner->StartAudio();
        }
        const CameraSettings settings(m_cameraIndex);
        if (passOn) {
            m_hasFrame = true;
            m_lastFramePassed = now;
            MarkFramePassed(now);
            FrameHub::OnJpegFrame(m_cameraIndex, std::move(image));
            if (!m_authReported) {
                m_authReported = true;
                const bool credentials =
                    !settings.mjpegLogin.empty() || !settings.mjpegPass.empty();
                ReportIpCameraAuthType(m_authType != kAuthNone ? m_authType
                                       : credentials           ? kAuthBasic
                                                               : kAuthNone);
            }
        }
        // One image per request: the next comes on a new connection, asked
        // for no sooner than the spacing rule would take its image.
        if (settings.mjpegType == 1) {
            Close();
            m_reconnectAt = m_nextFrameDue && *m_nextFrameDue > now ? *m_nextFrameDue : now;
            return Examined::kEnded;
        }
    }
}

// Makes the found URL the configured one. It must be saved before the next connection, because
// with m_probing false ChooseRequestUrl returns settings.mjpegURL. A row of kKindSingle stores
// type 1, one image per connection; other kinds store 0.
void MJPEGSocket::CompleteProbe() {
    LogMessage("Data valid, probing complete.  Setting current probe URL as camera setting", 4);
    CameraSettings settings(m_cameraIndex);
    settings.mjpegURL = m_currentProbeUrl;
    settings.mjpegType = m_probeKind == KnownCameraUrlPath::kKindSingle ? 1 : 0;
    settings.Save(m_cameraIndex, "MJPEGSocket::OnReceive()");
    CameraStatusTable::PostProbedUrlUpdated(m_cameraIndex);
    m_probing = false;
}

}  // namespace vyra
