// The reader of a network camera's microphone over HTTP, for the three URL
// families of CameraAudioKind: two send 8 kHz 16-bit PCM in multipart parts
// (CameraAudioPartParser), the third an ASF stream of IMA ADPCM
// (AsfAudioParser). A non-blocking TCP client polled once per turn of the
// camera's network thread, sharing the MJPEG reader's request lines; every
// piece of audio goes to CameraStatusTable::PushAudioSample. Failures show
// as the camera's network-camera error text; most reconnect after 5 s.
//
// The connection manager creates it once the camera delivers images, calls
// Create(0), Connect("MJPEGURL"), then Process every turn. Every interval
// runs on the injected clock. Used only on the camera's network thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/AsfAudioParser.h"
#include "capture/CameraAudioKind.h"
#include "capture/HttpRequestSocket.h"
#include "core/ByteBuffer.h"
#include "platform/Clock.h"

namespace vyra {

class CameraSettings;

class CameraAudioSocket final : public HttpRequestSocket::Client {
public:
    // A connect, or a connection without bytes, lasting longer fails.
    static constexpr int64_t kTimeoutMs = 10000;
    static constexpr int kRetryDelaySeconds = 5;
    static constexpr size_t kReadSize = 65536;
    // Reads per turn for the PCM families, so a flood cannot hold the thread.
    static constexpr int kMaxReadsPerTurn = 64;
    // A response header must end within this many bytes.
    static constexpr uint32_t kMaxHeaderBytes = 65536;
    static constexpr uint32_t kExaminedHeaderBytes = 1023;

    static constexpr const char* kNoAudioText =
        "Cannot find Audio data. Your network IP camera may not be supported. Please click the "
        "\"?\" button to verify your camera's Camera URL.";
    // The texts of a stream without a boundary or a part without a length.
    static std::string MissingBoundaryText();
    static std::string MissingContentLengthText();

    CameraAudioSocket(int cameraIndex, CameraAudioKind kind, Clock& clock = Clock::System(),
                      NameResolver::ResolveFunction resolve = NameResolver::ResolveWithSystem);
    ~CameraAudioSocket() override;
    CameraAudioSocket(const CameraAudioSocket&) = delete;
    CameraAudioSocket& operator=(const CameraAudioSocket&) = delete;

    // A new socket bound to port (0: any) and a fresh ASF parser; 0, or -1
    // (logged) on failure.
    int Create(int port);
    // Starts connecting to url's host and port (the camera's URL; the audio
    // path is the kind's); reconnects use url again. A URL longer than
    // kMaxCameraUrlLength or holding a control character is refused with
    // the connect-failure text.
    void Connect(const std::string& url);
    // One turn: a due reconnect, one wait of at most wait, the time-outs.
    // Returns what the wait returned, 1 after starting a due reconnect, 0
    // while one is pending, -1 when the socket is closed.
    int Process(std::chrono::milliseconds wait = std::chrono::milliseconds(1));
    // 0: the connection is up, send the request; otherwise it failed.
    void OnConnect(int error) override;
    // Reads what arrived and examines it.
    void OnReceive() override;
    // Closes and schedules a new connection 5 s from now.
    void Reconnect();
    // Closes the socket and empties the buffer; a scheduled reconnect is
    // dropped.
    void Close();
    bool IsValid() const { return m_socket.IsOpen(); }
    // What the network thread's wait watches for this reader.
    const HttpRequestSocket& GetSocket() const { return m_socket; }

    // State, for the manager and tests.
    CameraAudioKind GetKind() const { return m_kind; }
    const std::string& GetUrl() const { return m_url; }
    bool IsUsingHttp10() const { return m_useHttp10; }
    bool IsReconnectPending() const { return m_reconnectAt.has_value(); }
    bool IsPartSeen() const { return m_partSeen; }
    const std::string& GetBoundary() const { return m_boundary; }
    const AsfAudioParser& GetAsfParser() const { return m_asf; }

private:
    enum class Examined { kReadOn, kEnded };

    Examined Examine();
    Examined ExamineHeader();
    Examined ExamineParts();
    // A stream this reader cannot read before any part: closed with text;
    // after parts: a reconnect.
    void Refuse(const std::string& text);
    std::string BuildRequest(const CameraSettings& settings) const;
    void SendRequest(const std::string& request);
    void SetError(const std::string& text) const;
    void EmptyBuffer();

    int m_cameraIndex;
    CameraAudioKind m_kind;
    Clock& m_clock;
    HttpRequestSocket m_socket;
    std::vector<uint8_t> m_chunk;
    Clock::MonoTime m_lastReceive{};
    std::optional<Clock::MonoTime> m_reconnectAt;
    bool m_useHttp10 = false;
    bool m_headerParsed = false;
    ByteBuffer m_buffer;
    size_t m_headerScan = 0;
    std::string m_boundary;
    bool m_partSeen = false;
    AsfAudioParser m_asf;
    std::string m_url;
};

}  // namespace vyra
