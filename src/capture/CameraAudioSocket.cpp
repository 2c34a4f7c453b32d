#include "capture/CameraAudioSocket.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "capture/CameraAudioPartParser.h"
#include "capture/CameraUrl.h"
#include "capture/HttpRequest.h"
#include "capture/MJPEGResponseParser.h"
#include "core/CameraSettings.h"
#include "core/Log.h"
#include "core/ServiceConfig.h"
#include "core/TurnDeadline.h"
#include "media/CameraStatusTable.h"

namespace vyra {

namespace {

// The help page for network cameras and the support contact, both on the
// web host of the build.
std::string HelpPageAddress() {
    return "https://" + ServiceSetting("VYRA_WEB_HOST") + "/help/network-cameras";
}

std::string SupportContact() {
    std::string host = ServiceSetting("VYRA_WEB_HOST");
    if (host.rfind("www.", 0) == 0)
        host.erase(0, 4);
    return "support@" + host;
}

std::string UnsupportedStreamText(const char* reason) {
    return std::string("Your network webcam may not be currently supported.\n\nReason: ") + reason +
           "\n\nPlease click the \"?\" button or visit\n" + HelpPageAddress() +
           " to verify the Webcam URL for your network webcam.\n\nContact " + SupportContact() +
           " with the make and model of your network webcam for more details.";
}

// The text up to the end of its first line ("\r\n", else "\n").
std::string FirstLine(const std::string& text, size_t from = 0) {
    // A "\r\n" anywhere after from is preferred; a bare "\n" counts only in text without one. With
    // neither, the rest of the text is the line.
    size_t end = text.find("\r\n", from);
    if (end == std::string::npos)
        end = text.find('\n', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

std::string CameraAudioSocket::MissingBoundaryText() {
    return UnsupportedStreamText("Cannot find multipart boundary.");
}

std::string CameraAudioSocket::MissingContentLengthText() {
    return UnsupportedStreamText("Cannot find Content-Length.");
}

CameraAudioSocket::CameraAudioSocket(int cameraIndex, CameraAudioKind kind, Clock& clock,
                                     NameResolver::ResolveFunction resolve)
    : m_cameraIndex(cameraIndex),
      m_kind(kind),
      m_clock(clock),
      m_socket(clock, std::move(resolve)),
      m_chunk(kReadSize),
      m_lastReceive(clock.Monotonic()) {}

CameraAudioSocket::~CameraAudioSocket() {
    LogMessage("Close()", 4);
    Close();
}

int CameraAudioSocket::Create(int port) {
    if (!m_socket.Create(port))
        return -1;
    // A new connection brings a new stream, so nothing half-read from the old one may stay in the
    // parser.
    m_asf.Reset();
    return 0;
}

void CameraAudioSocket::Connect(const std::string& url) {
    // Kept before the attempt, because the delayed reconnect in Process and the HTTP/1.0 retry
    // connect to it again.
    m_url = url;
    // A refusal at this point is final: Close leaves no reconnect scheduled.
    if (!m_socket.Connect(url)) {
        SetError(kCameraConnectFailedText);
        Close();
    }
}

void CameraAudioSocket::EmptyBuffer() {
    m_buffer.Free();
    // The scan position is an offset into m_buffer. Left standing, it would make the search for
    // the next header's end begin past that header's first bytes.
    m_headerScan = 0;
}

void CameraAudioSocket::Close() {
    m_socket.Close();
    EmptyBuffer();
    // A restart by the manager must not be followed by a stale reconnect.
    m_reconnectAt.reset();
}

void CameraAudioSocket::Reconnect() {
    // Close clears m_reconnectAt, so the new time has to be set after it.
    Close();
    m_reconnectAt = m_clock.Monotonic() + std::chrono::seconds(kRetryDelaySeconds);
}

void CameraAudioSocket::SetError(const std::string& text) const {
    CameraStatusTable::SetNetworkCameraError(m_cameraIndex, text);
}

int CameraAudioSocket::Process(std::chrono::milliseconds wait) {
    Clock::MonoTime now = m_clock.Monotonic();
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
    if (turn.silent) {
        SetError(kNoAudioText);
        Reconnect();
    }
    return turn.count;
}

void CameraAudioSocket::OnConnect(int error) {
    if (error != 0) {
        SetError(kCameraConnectFailedText);
        Reconnect();
        return;
    }
    // The silence limit starts anew here, so time spent connecting is not charged to the wait for
    // the first bytes.
    m_lastReceive = m_clock.Monotonic();
    m_headerParsed = false;
    EmptyBuffer();
    // Request path and login come from the settings object made at this connect, while the socket
    // itself went to m_url.
    const CameraSettings settings(m_cameraIndex);
    // Outside text that could end a line must never reach the request.
    if (!IsUsableCameraUrl(settings.mjpegURL)) {
        // This check and the login check below close without a reconnect, since the same settings
        // would only be refused again.
        SetError(kCameraConnectFailedText);
        Close();
        return;
    }
    if (HasControlCharacter(settings.mjpegLogin) || HasControlCharacter(settings.mjpegPass)) {
        SetError(kCameraAuthorizationFailedText);
        Close();
        return;
    }
    SendRequest(BuildRequest(settings));
}

std::string CameraAudioSocket::BuildRequest(const CameraSettings& settings) const {
    const std::string audioUrl = CameraAudioUrl(m_kind, settings.mjpegURL);
    std::string request = "GET " + UrlPath(audioUrl);
    // This family takes its credentials in the query as well.
    if (m_kind == CameraAudioKind::kAsf) {
        // UrlPath keeps the query, so a path "/a?x=1" goes on with "&user=" and a plain "/a" with
        // "?user=".
        request += audioUrl.find('?') == std::string::npos ? "?" : "&";
        request += "user=" + PercentEncode(settings.mjpegLogin) +
                   "&pwd=" + PercentEncode(settings.mjpegPass);
    }
    request += m_useHttp10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
    request += HttpHostLine(audioUrl);
    request += HttpUserAgentLine();
    request += HttpBasicAuthorizationLine(settings.mjpegLogin, settings.mjpegPass);
    // The added "\r\n" is the empty line that ends a request header.
    return request + "\r\n";
}

void CameraAudioSocket::SendRequest(const std::string& request) {
    if (const std::optional<std::string> failure = m_socket.SendRequest(request)) {
        SetError(*failure);
        Reconnect();
    }
}

void CameraAudioSocket::OnReceive() {
    // Each chunk is appended and examined before the next read. kEnded becomes false and stops the
    // loop, which matters because Examine may have closed the socket or replaced it with a new
    // one.
    const bool failed = m_socket.ReadChunks(m_chunk, kMaxReadsPerTurn, [this](size_t received) {
        m_lastReceive = m_clock.Monotonic();
        m_buffer.Append(m_chunk.data(), static_cast<unsigned>(received));
        return Examine() != Examined::kEnded;
    });
    if (!failed)
        return;
    // A failure during the connect goes through OnConnect and shows the connect-failure text; an
    // established connection that breaks is reconnected without setting a text.
    if (m_socket.IsConnecting())
        OnConnect(-1);
    else
        Reconnect();
}

CameraAudioSocket::Examined CameraAudioSocket::Examine() {
    if (!m_headerParsed) {
        if (ExamineHeader() == Examined::kEnded)
            return Examined::kEnded;
        // The ASF stream is taken from the next read on.
        if (!m_headerParsed || m_kind == CameraAudioKind::kAsf)
            return Examined::kReadOn;
    }
    if (m_kind == CameraAudioKind::kAsf) {
        // One read per turn: the decoding of a fast stream is spread out.
        m_asf.Feed(m_cameraIndex, m_buffer);
        // Nothing is closed here: kEnded only ends the reading for this turn.
        return Examined::kEnded;
    }
    // For the PCM families, body bytes that came in the same read as the end of the header are
    // examined at once.
    return ExamineParts();
}

CameraAudioSocket::Examined CameraAudioSocket::ExamineHeader() {
    // m_headerScan carries the search position from read to read, so a header arriving in small
    // pieces need not be searched from its start each time.
    const size_t end = FindHttpHeaderEnd(m_buffer.Data(), m_buffer.Length(), m_headerScan);
    if (end == std::string::npos) {
        if (m_buffer.Length() < kMaxHeaderBytes)
            return Examined::kReadOn;
        // A header that has not ended by now is no camera's.
        SetError(kNoAudioText);
        Reconnect();
        return Examined::kEnded;
    }
    // Copied before RemoveFront takes these bytes off the buffer. Only the first
    // kExaminedHeaderBytes are kept for the checks below, though the whole header is removed.
    const std::string header(reinterpret_cast<const char*>(m_buffer.Data()),
                             std::min<size_t>(end, kExaminedHeaderBytes));
    m_buffer.RemoveFront(static_cast<unsigned>(end));
    m_headerScan = 0;
    m_headerParsed = true;
    const std::string status = FirstLine(header);

    if (status.find("200") != std::string::npos) {
        // Chunk-size lines would land inside the audio: ask again as
        // HTTP/1.0, which has no chunked encoding.
        if (!m_useHttp10 && header.find("Transfer-Encoding: chunked") != std::string::npos) {
            LogMessage("MJPEG Camera is chunked, reconnecting", 4);
            // Stays set for the life of this object, so later reconnects begin with HTTP/1.0 and
            // this branch is taken at most once. The retry connects immediately instead of waiting
            // out the reconnect delay.
            m_useHttp10 = true;
            Close();
            Create(0);
            Connect(m_url);
            return Examined::kEnded;
        }
        if (m_kind == CameraAudioKind::kAsf)
            return Examined::kReadOn;
        const size_t boundary = header.find("boundary=");
        if (boundary != std::string::npos) {
            // 9 is the length of "boundary="; the rest of that line is taken as it stands. The
            // value serves the log and GetBoundary, while parts are taken off by their
            // Content-Length.
            m_boundary = FirstLine(header, boundary + 9);
            LogMessageFormat(4, "Multipart Boundary: %s", m_boundary.c_str());
            return Examined::kReadOn;
        }
        LogMessage("CAN'T FIND BOUNDARY", 4);
        LogMessage(header.c_str(), 4);
        Refuse(MissingBoundaryText());
        return Examined::kEnded;
    }
    // A 401 shows the authorization text, a 404 leaves the shown text alone, and any other status
    // line is shown itself. All of them try again after the delay.
    if (status.find("401") != std::string::npos)
        SetError(kCameraAuthorizationFailedText);
    else if (status.find("404") == std::string::npos)
        SetError(status);
    Reconnect();
    return Examined::kEnded;
}

CameraAudioSocket::Examined CameraAudioSocket::ExamineParts() {
    // One read can complete several parts, so parts are taken until kNeedMore; an incomplete one
    // waits in m_buffer for the next read.
    for (;;) {
        // Fresh for each part: TakePart appends, so a reused vector would push the earlier pieces
        // again.
        std::vector<AudioSample> pieces;
        switch (CameraAudioPartParser::TakePart(m_buffer, m_kind, pieces)) {
            case CameraAudioPartParser::Result::kNeedMore:
                return Examined::kReadOn;
            case CameraAudioPartParser::Result::kNoContentLength:
                LogMessage("CAN'T FIND MULTIPART CONTENT LENGTH", 4);
                Refuse(MissingContentLengthText());
                return Examined::kEnded;
            case CameraAudioPartParser::Result::kPart:
                break;
        }
        // Never cleared, not even by a reconnect: one good part makes Refuse retry from then on.
        m_partSeen = true;
        for (AudioSample& piece : pieces) CameraStatusTable::PushAudioSample(m_cameraIndex, piece);
    }
}

void CameraAudioSocket::Refuse(const std::string& text) {
    // A stream that played before lost its way; one that never did is not
    // one this reader knows, and asking again would not change that.
    if (m_partSeen) {
        Reconnect();
        return;
    }
    Close();
    SetError(text);
}

}  // namespace vyra
