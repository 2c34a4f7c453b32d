// Reads one RTSP network camera ("MJPEGType" 2): opens the camera's stream
// with FFmpeg over TCP, decodes its video and its μ-law or A-law audio, and
// hands pictures to FrameHub::OnVideoFrame (YV12) and audio to
// CameraStatusTable::PushAudioSample (mono float). It also creates the
// camera's ONVIF client and forwards the camera's pan/tilt commands
// ("kPTZNotification" for its own camera index) to it. The orchestrator's
// watchdog calls CheckStatus every 10 s: an ended run is started again, a
// run silent for more than 10 s is stopped and the camera shown offline.
//
// Threads: Start, Stop, CheckStatus, the PTZ observer and the ONVIF client
// live on the main thread (the injected main queue's), and the session is
// destroyed there. Each run's read loop and decoders run on the session's
// serial queue, so a new run's loop starts only after the previous one has
// ended. Every run has its own stop token, shared with its FFmpeg interrupt
// callback; the time of the last packet is an atomic on the injected clock.
// Destruction stops the run and waits for its loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/CaptureStateLog.h"
#include "media/AudioSample.h"
#include "media/PixelBuffer.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/ObserverToken.h"
#include "platform/SerialQueue.h"

struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vyra {

class CameraSettings;
class FfmpegDecoder;
class FfmpegInput;
class SOAPManager;

class RTSPCaptureSession {
public:
    static constexpr int kDefaultRtspPort = 554;
    static constexpr int kDefaultOnvifPort = 80;
    // A run that has read nothing for longer than this is declared offline.
    static constexpr std::chrono::seconds kSilenceLimit{10};
    // Decoded pictures larger than this on either side are refused.
    static constexpr int kMaxPictureSide = 8192;
    // FFmpeg's socket time-out for opening and reading, on top of the
    // interrupt callback (which is how a stop ends a run).
    static constexpr std::chrono::seconds kSocketTimeOut{10};

    // The parts of a camera URL "scheme://[user[:password]@]host[:port][/path][?query]".
    // User and password are percent-decoded; port is -1 when the URL names none.
    struct UrlParts {
        std::string scheme;
        std::string user;
        std::string password;
        std::string host;
        int port = -1;
        std::string path;
        std::optional<std::string> query;
    };

    RTSPCaptureSession(int cameraIndex, MainQueue& mainQueue = MainQueue::Shared(),
                       const Clock& clock = Clock::System());
    ~RTSPCaptureSession();
    RTSPCaptureSession(const RTSPCaptureSession&) = delete;
    RTSPCaptureSession& operator=(const RTSPCaptureSession&) = delete;

    // A new run: its own stop token, the last-data time now, the PTZ
    // observer (one per session however often it starts), and its read loop
    // queued behind any earlier one.
    void Start();
    // The run stops, the ONVIF client goes and the PTZ observer is removed.
    // The watchdog leaves a stopped-by-owner session alone until Start.
    void Stop();
    // An ended run is started again; a running one silent for more than
    // kSilenceLimit is stopped and the offline placeholder goes to the hub.
    void CheckStatus();

    int CameraIndex() const { return m_cameraIndex; }
    // No run, or the current run was told to stop or has ended.
    bool IsStopped() const;
    // When the current run last read a packet (its start until then).
    Clock::MonoTime LastReceivedData() const;
    // Returns once every read loop queued so far has ended (a live run must
    // be stopped first, or this waits for it).
    void WaitUntilIdle();
    // Pan/tilt commands go to sink (0 up, 1 down, 2 left, 3 right) instead
    // of the ONVIF client; an empty function goes back to the client.
    void SetPanTiltSinkForTesting(std::function<void(int)> sink);
    bool HasSOAPManager() const { return m_soapManager != nullptr; }

    // "MJPEGURL" with "rtsp://" in front unless it contains that text.
    static std::string WithRtspScheme(const std::string& url);
    // Splits a URL; nullopt for one without "://", without a host, with a
    // port that is not a number in 1..65535, over the camera-URL length cap
    // or with control characters.
    static std::optional<UrlParts> ParseUrl(const std::string& url);
    // The address FFmpeg opens: scheme://user:password@host:port path,
    // then "?" and the query when the URL has one. User and password are
    // "MJPEGLogin" / "MJPEGPass" when set, else the URL's own, and are
    // percent-encoded (FFmpeg decodes them), so no character of theirs can
    // move the credentials to another host. Port 554 when the URL has none.
    static std::string StreamUrl(const UrlParts& url, const std::string& login,
                                 const std::string& password);
    static std::optional<std::string> StreamUrl(const CameraSettings& settings);
    // "http://host:port" of the camera's ONVIF services: the URL's port, else 80.
    static std::string OnvifBaseUrl(const UrlParts& url);
    // The credentials the stream and the ONVIF client use.
    static std::string EffectiveUser(const UrlParts& url, const std::string& login);
    static std::string EffectivePassword(const UrlParts& url, const std::string& password);

    // One decoded picture as a YV12 PixelBuffer. yuv420p and yuvj420p are
    // copied plane by plane at their line sizes (FFmpeg's Cb plane to the
    // buffer's Cb, its Cr plane to the buffer's Cr); other formats are
    // converted to 4:2:0 with libswscale through scaler (created or reused;
    // the caller frees it with sws_freeContext). Empty for a side <= 0 or
    // above kMaxPictureSide, or a format swscale cannot read.
    static PixelBuffer PictureFromFrame(const AVFrame& frame, SwsContext*& scaler);
    // One decoded audio frame of interleaved signed 16-bit samples as a PCM
    // AudioSample at the frame's rate and channel count, not yet reduced to
    // mono; nullopt for a frame without samples or channels, of another
    // sample format, or whose plane is shorter than its samples.
    static std::optional<AudioSample> AudioSampleFromFrame(const AVFrame& frame);

private:
    using StopToken = std::shared_ptr<std::atomic<bool>>;

    void Main(StopToken stopped, uint64_t run, std::weak_ptr<RTSPCaptureSession*> alive);
    void CreateSOAPManager(uint64_t run, std::string baseUrl, std::string user,
                           std::string password);
    void ReceivedPTZ(int direction);
    void LogError(const std::string& text);
    void LogErrorFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Opens the stream into input; false with the error logged.
    bool OpenInputStream(const std::string& url, FfmpegInput& input);
    // The stream's decoder, opened; false (logged with name) on failure.
    bool OpenDecoder(const FfmpegInput& input, int streamIndex, FfmpegDecoder& decoder,
                     const char* name);
    // Sends the packet and hands each frame it yields to use; an error is
    // logged under name (with FFmpeg's text for a receive error when asked)
    // and ends the packet.
    void DecodePacket(const AVPacket& packet, FfmpegDecoder& decoder, const char* name,
                      bool receiveErrorText, const std::function<void(AVFrame&)>& use);
    void DecodeVideoPacket(const AVPacket& packet, FfmpegDecoder& decoder, SwsContext*& scaler);
    void DecodeAudioPacket(const AVPacket& packet, FfmpegDecoder& decoder);
    void Touch();

    const int m_cameraIndex;
    MainQueue& m_mainQueue;
    const Clock& m_clock;

    // Main thread only.
    StopToken m_stopped;
    uint64_t m_run = 0;
    bool m_stoppedByOwner = false;
    ObserverToken m_ptzObserver;
    std::unique_ptr<SOAPManager> m_soapManager;
    std::function<void(int)> m_panTiltSink;
    // Blocks posted to the main queue hold it weakly: gone, they do nothing.
    std::shared_ptr<RTSPCaptureSession*> m_alive;

    // Monotonic nanoseconds of the last packet (or of the start).
    std::atomic<int64_t> m_lastReceived{0};
    // Opened and lost by the read loops, lost by the watchdog.
    CaptureStateLog m_captureLog{m_cameraIndex, "RTSP capture"};
    // Once per session object.
    std::atomic<bool> m_loggedUnknownAudio{false};
    std::atomic<bool> m_loggedPictureSize{false};

    // Last, so it goes first and no read loop outlives the members above.
    SerialQueue m_queue{"rtspCapture"};
};

}  // namespace vyra
