#include "capture/RTSPCaptureSession.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include <syslog.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <utility>

#include "capture/CameraUrl.h"
#include "capture/FfmpegDecoder.h"
#include "capture/FfmpegInput.h"
#include "capture/FfmpegObjects.h"
#include "capture/HttpRequest.h"
#include "capture/SOAPManager.h"
#include "core/CameraSettings.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "media/CameraStatusTable.h"
#include "media/FfmpegLog.h"
#include "media/FrameHub.h"
#include "media/OfflineImage.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"

namespace vyra {

namespace {

constexpr const char* kRtspScheme = "rtsp://";
constexpr const char* kSaveTag = "RTSPCaptureSession::main()";
// Channels of an audio frame the session takes; cameras send one or two.
constexpr int kMaxAudioChannels = 8;
// Core Audio flags of the samples handed on: signed integer, packed.
constexpr int32_t kPcmFormatFlags = 12;

std::string ErrorText(int error) {
    return FfmpegInput::ErrorText(error);
}

// Planar 4:2:0 planes at their line sizes into a YV12 image: FFmpeg's second
// plane (Cb) to the buffer's Cb, its third (Cr) to the buffer's Cr.
PixelBuffer CopyPlanar420(const uint8_t* const data[], const int linesize[], int width,
                          int height) {
    // Halves round down, so an odd last column or row has no chroma of its own: a 5x5 picture
    // copies 2x2 chroma samples per plane. The line size checks below also refuse negative
    // strides, which bottom-up pictures use.
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    if (data[0] == nullptr || data[1] == nullptr || data[2] == nullptr || linesize[0] < width ||
        linesize[1] < chromaWidth || linesize[2] < chromaWidth)
        return {};
    PixelBuffer image(width, height);
    if (image.DataSize() == 0)
        return {};
    uint8_t* y = image.YPlane();
    // Rows are copied one at a time because FFmpeg pads its lines. At width 100 with a line size
    // of 128, row 2 is read from offset 256 and written to offset 200.
    for (int row = 0; row < height; ++row)
        std::memcpy(y + static_cast<size_t>(row) * width,
                    data[0] + static_cast<size_t>(row) * linesize[0], width);
    uint8_t* cb = image.UPlane();
    uint8_t* cr = image.VPlane();
    for (int row = 0; row < chromaHeight; ++row) {
        const size_t to = static_cast<size_t>(row) * chromaWidth;
        std::memcpy(cb + to, data[1] + static_cast<size_t>(row) * linesize[1], chromaWidth);
        std::memcpy(cr + to, data[2] + static_cast<size_t>(row) * linesize[2], chromaWidth);
    }
    return image;
}

}  // namespace

RTSPCaptureSession::RTSPCaptureSession(int cameraIndex, MainQueue& mainQueue, const Clock& clock)
    : m_cameraIndex(cameraIndex),
      m_mainQueue(mainQueue),
      m_clock(clock),
      m_alive(std::make_shared<RTSPCaptureSession*>(this)) {}

// Stop must come first: it sets the token that interrupts the loop, without which the wait for the
// queue could last as long as the camera keeps sending.
RTSPCaptureSession::~RTSPCaptureSession() {
    Stop();
    // Blocks already posted find the session gone; the queue (destroyed
    // first) then waits for the interrupted loop.
    m_alive.reset();
}

// Replaces m_stopped without a lock, which works because the loop holds its own copy of the token.
// The callers of Start, Stop and CheckStatus therefore belong on the thread of the main queue,
// where CreateSOAPManager reads the same members.
void RTSPCaptureSession::Start() {
    m_stoppedByOwner = false;
    // A run still going is told to end: its loop must finish before the new
    // one can start on the queue. Its token is never cleared again.
    if (m_stopped)
        m_stopped->store(true);
    // Each run owns its token, so a late store by an old loop cannot stop the new run. The run
    // number serves blocks already posted to the main queue, which compare it with m_run.
    StopToken stopped = std::make_shared<std::atomic<bool>>(false);
    m_stopped = stopped;
    const uint64_t run = ++m_run;
    // Counts as received data, so a new run gets the whole silence limit to connect before
    // CheckStatus gives up on it.
    Touch();
    // Assigning removes the previous registration: one per session.
    m_ptzObserver = NotificationCenter::Default().AddObserver(
        kPTZNotification, [this](const Notification& notification) {
            // The observer hears PTZ notifications for other cameras too, so those are dropped
            // here. It captures this, which holds because Stop, also run by the destructor,
            // removes the registration.
            if (NotificationCameraIndex(notification) != m_cameraIndex)
                return;
            if (const auto direction = NotificationPTZDirection(notification))
                ReceivedPTZ(*direction);
        });
    std::weak_ptr<RTSPCaptureSession*> alive = m_alive;
    m_queue.Async([this, stopped, run, alive] { Main(stopped, run, alive); });
}

// m_stoppedByOwner tells a wanted stop from a loop that ended by itself; only the latter is
// restarted by CheckStatus. The call returns without waiting for the loop.
void RTSPCaptureSession::Stop() {
    m_stoppedByOwner = true;
    if (m_stopped)
        m_stopped->store(true);
    m_soapManager.reset();
    m_ptzObserver.Reset();
}

void RTSPCaptureSession::CheckStatus() {
    if (m_stoppedByOwner)
        return;
    if (IsStopped()) {
        Start();
        return;
    }
    if (m_clock.Monotonic() - LastReceivedData() > kSilenceLimit) {
        // The loop ends through its interrupt callback or at its next packet.
        m_stopped->store(true);
        m_captureLog.Lost("no data for " + std::to_string(kSilenceLimit.count()) + " s");
        ByteBuffer offline = LoadOfflineImage();
        if (offline.Length() > 0)
            FrameHub::OnJpegFrame(m_cameraIndex, std::move(offline));
    }
}

bool RTSPCaptureSession::IsStopped() const {
    return !m_stopped || m_stopped->load();
}

Clock::MonoTime RTSPCaptureSession::LastReceivedData() const {
    return Clock::MonoTime(std::chrono::duration_cast<Clock::MonoTime::duration>(
        std::chrono::nanoseconds(m_lastReceived.load())));
}

// The empty task runs behind everything queued so far, so this returns only after those loops have
// ended. With a healthy stream it blocks until something sets the token.
void RTSPCaptureSession::WaitUntilIdle() {
    m_queue.Sync([] {});
}

void RTSPCaptureSession::SetPanTiltSinkForTesting(std::function<void(int)> sink) {
    m_panTiltSink = std::move(sink);
}

// Kept as a plain nanosecond count so it fits an atomic: the loop writes it after each packet
// while CheckStatus reads it from another thread.
void RTSPCaptureSession::Touch() {
    m_lastReceived.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock.Monotonic().time_since_epoch())
            .count());
}

void RTSPCaptureSession::ReceivedPTZ(int direction) {
    if (direction < 1 || direction > 4)
        return;
    // Notification directions 1 to 4 become pan/tilt commands 0 to 3. Without a test sink or a
    // SOAP manager, as before the posted creation has run, the command is dropped.
    const int panTilt = direction - 1;
    if (m_panTiltSink)
        m_panTiltSink(panTilt);
    else if (m_soapManager)
        m_soapManager->PanTilt(panTilt);
}

// Every error goes to two places: the system log and the camera's entry in the status table, where
// a later error for the same camera is set in turn.
void RTSPCaptureSession::LogError(const std::string& text) {
    SystemLog::Write(LOG_ERR, text);
    CameraStatusTable::SetNetworkCameraError(m_cameraIndex, text);
}

void RTSPCaptureSession::LogErrorFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatLogText(format, args);
    va_end(args);
    LogError(text);
}

// --- URLs ---

std::string RTSPCaptureSession::WithRtspScheme(const std::string& url) {
    if (url.find(kRtspScheme) != std::string::npos)
        return url;
    return kRtspScheme + url;
}

// Splits by hand, in an order that matters: the authority is cut out first, so an "@" or ":" in
// the path or query is never taken for user-info or a port. Returns nothing for a URL it cannot
// use; user and password come back percent-decoded.
std::optional<RTSPCaptureSession::UrlParts> RTSPCaptureSession::ParseUrl(const std::string& url) {
    if (!IsUsableCameraUrl(url))
        return std::nullopt;
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = url.substr(0, schemeEnd);
    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();
    std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);

    // User-info ends at the last "@": a raw "@" in a password stays in it.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        // The first colon divides user from password, so a password may contain more of them. For
        // "a:b@c@cam:88" the last "@" leaves "a:b@c", giving user "a", password "b@c" and "cam:88"
        // for the host. Without a colon the whole text is the user.
        const size_t colon = userInfo.find(':');
        parts.user = PercentDecode(userInfo.substr(0, colon));
        if (colon != std::string::npos)
            parts.password = PercentDecode(userInfo.substr(colon + 1));
        authority.erase(0, at + 1);
    }

    // The host, bracketed for IPv6, then an optional ":port".
    size_t portColon = std::string::npos;
    // The colons inside brackets belong to the address, so a port is looked for only after the
    // "]". "[a::b]:88" gives host "[a::b]", brackets kept for rebuilding URLs, and a port colon at
    // index 6.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        parts.host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            portColon = close + 1;
        }
    } else {
        portColon = authority.find(':');
        parts.host = authority.substr(0, portColon);
    }
    if (parts.host.empty() || parts.host == "[]")
        return std::nullopt;
    if (portColon != std::string::npos) {
        const std::string port = authority.substr(portColon + 1);
        // An empty port, as in "cam:", is accepted and counts as no port.
        if (!port.empty()) {
            // At most five digits and nothing else reach std::stoi, so it can neither throw nor
            // overflow. "99999" gets through here and is refused by the range check below.
            if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            parts.port = std::stoi(port);
            if (parts.port < 1 || parts.port > 65535)
                return std::nullopt;
        }
    }

    // The fragment is left out of the result. Without a "#" the length is computed from npos,
    // which substr cuts back to the end of the string.
    const size_t fragment = url.find('#', authorityEnd);
    const std::string rest = url.substr(authorityEnd, fragment - authorityEnd);
    const size_t question = rest.find('?');
    parts.path = rest.substr(0, question);
    // The query is optional rather than empty, so that "/live?" keeps its bare question mark when
    // StreamUrl puts the URL together again.
    if (question != std::string::npos)
        parts.query = rest.substr(question + 1);
    return parts;
}

// A login from the settings wins over the one in the URL. User and password are chosen separately,
// so one may come from the settings and the other from the URL.
std::string RTSPCaptureSession::EffectiveUser(const UrlParts& url, const std::string& login) {
    return login.empty() ? url.user : login;
}

std::string RTSPCaptureSession::EffectivePassword(const UrlParts& url,
                                                  const std::string& password) {
    return password.empty() ? url.password : password;
}

std::string RTSPCaptureSession::StreamUrl(const UrlParts& url, const std::string& login,
                                          const std::string& password) {
    // ParseUrl has decoded the URL's credentials, so they are encoded here exactly once, the same
    // as those from the settings. Host, path and query go back as they were written.
    const int port = url.port > 0 ? url.port : kDefaultRtspPort;
    std::string stream = url.scheme + "://" + PercentEncode(EffectiveUser(url, login)) + ":" +
                         PercentEncode(EffectivePassword(url, password)) + "@" + url.host + ":" +
                         std::to_string(port) + url.path;
    if (url.query)
        stream += "?" + *url.query;
    return stream;
}

std::optional<std::string> RTSPCaptureSession::StreamUrl(const CameraSettings& settings) {
    const auto parts = ParseUrl(WithRtspScheme(settings.mjpegURL));
    if (!parts)
        return std::nullopt;
    return StreamUrl(*parts, settings.mjpegLogin, settings.mjpegPass);
}

std::string RTSPCaptureSession::OnvifBaseUrl(const UrlParts& url) {
    const int port = url.port > 0 ? url.port : kDefaultOnvifPort;
    return "http://" + url.host + ":" + std::to_string(port);
}

// --- Conversions ---

PixelBuffer RTSPCaptureSession::PictureFromFrame(const AVFrame& frame, SwsContext*& scaler) {
    const int width = frame.width;
    const int height = frame.height;
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
        return {};
    const auto format = static_cast<AVPixelFormat>(frame.format);
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P)
        return CopyPlanar420(frame.data, frame.linesize, width, height);
    if (format == AV_PIX_FMT_NONE || sws_isSupportedInput(format) <= 0)
        return {};
    scaler = sws_getCachedContext(scaler, width, height, format, width, height, AV_PIX_FMT_YUV420P,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr)
        return {};
    FramePtr converted(av_frame_alloc());
    if (!converted)
        return {};
    converted->width = width;
    converted->height = height;
    converted->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(converted.get(), 0) < 0)
        return {};
    if (sws_scale(scaler, frame.data, frame.linesize, 0, height, converted->data,
                  converted->linesize) != height)
        return {};
    return CopyPlanar420(converted->data, converted->linesize, width, height);
}

// Takes interleaved 16-bit samples only, which FFmpeg keeps entirely in data[0]. Anything else
// gives no sample.
std::optional<AudioSample> RTSPCaptureSession::AudioSampleFromFrame(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    if (frame.nb_samples <= 0 || channels <= 0 || channels > kMaxAudioChannels ||
        frame.sample_rate <= 0 || frame.format != AV_SAMPLE_FMT_S16 || frame.data[0] == nullptr)
        return std::nullopt;
    const int64_t bytesPerFrame =
        int64_t{av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format))} * channels;
    // Worked out in 64 bits, so large counts cannot wrap before the checks below. 160 stereo
    // samples make 4 bytes per frame and 640 bytes in all; linesize[0] may be larger through
    // padding, so it serves only as the upper bound.
    const int64_t length = bytesPerFrame * frame.nb_samples;
    if (bytesPerFrame <= 0 || length > frame.linesize[0] || length > UINT32_MAX)
        return std::nullopt;
    const auto bpf = static_cast<int32_t>(bytesPerFrame);
    return AudioSample(frame.data[0], static_cast<uint32_t>(length), AudioSample::kKindPcm,
                       frame.sample_rate, static_cast<uint8_t>(channels),
                       static_cast<uint8_t>(bpf * 8 / channels), 1, kPcmFormatFlags, bpf, bpf);
}

// --- The read loop ---

bool RTSPCaptureSession::OpenInputStream(const std::string& url, FfmpegInput& input) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set_int(&options, "timeout",
                    std::chrono::duration_cast<std::chrono::microseconds>(kSocketTimeOut).count(),
                    0);
    const int opened = input.Open(url, nullptr, DictionaryPtr(options), false);
    if (opened < 0) {
        LogErrorFormat("openInputStreamWithURL ERROR - \"%s\" (%d)", ErrorText(opened).c_str(),
                       opened);
        return false;
    }
    return true;
}

bool RTSPCaptureSession::OpenDecoder(const FfmpegInput& input, int streamIndex,
                                     FfmpegDecoder& decoder, const char* name) {
    const FfmpegDecoder::Result result = input.OpenDecoder(streamIndex, decoder);
    switch (result.step) {
        case FfmpegDecoder::Step::kNone:
        case FfmpegDecoder::Step::kOpen: {
            const AVCodec* codec = decoder.Codec();
            SystemLog::Write(
                LOG_INFO,
                FormatLogTextOf("Found decoder for stream %d codec \"%s\" -> %s", streamIndex,
                                avcodec_get_name(input.Stream(streamIndex).codecpar->codec_id),
                                codec->long_name != nullptr ? codec->long_name : codec->name));
            if (result.Ok())
                return true;
            LogErrorFormat("avcodec_open2 %s ERROR - \"%s\" (%d)", name,
                           ErrorText(result.error).c_str(), result.error);
            return false;
        }
        case FfmpegDecoder::Step::kParameters:
            LogErrorFormat("avcodec_parameters_to_context ERROR - \"%s\" (%d)",
                           ErrorText(result.error).c_str(), result.error);
            return false;
        default:
            LogErrorFormat("ERROR: codec is NULL for stream %d", streamIndex);
            return false;
    }
}

void RTSPCaptureSession::Main(StopToken stopped, uint64_t run,
                              std::weak_ptr<RTSPCaptureSession*> alive) {
    // A run stopped while it waited behind the previous loop never opens.
    if (stopped->load())
        return;
    CameraSettings settings(m_cameraIndex);
    if (!settings.mjpegURL.empty() && settings.mjpegURL.find(kRtspScheme) == std::string::npos) {
        settings.mjpegURL = WithRtspScheme(settings.mjpegURL);
        settings.Save(m_cameraIndex, kSaveTag);
        CameraStatusTable::PostProbedUrlUpdated(m_cameraIndex);
    }

    static std::once_flag initialised;
    std::call_once(initialised, [] {
        InstallFfmpegLogFilter();
        avformat_network_init();
    });

    const auto url = ParseUrl(settings.mjpegURL);
    if (!url) {
        LogError("openInputStreamWithURL ERROR - \"camera URL is not usable\"");
        return;
    }
    const std::string user = EffectiveUser(*url, settings.mjpegLogin);
    const std::string password = EffectivePassword(*url, settings.mjpegPass);

    m_mainQueue.Post([alive, run, base = OnvifBaseUrl(*url), user, password] {
        if (const auto self = alive.lock())
            (*self)->CreateSOAPManager(run, base, user, password);
    });

    FfmpegInput input([&stopped] { return stopped->load(); });
    if (!OpenInputStream(StreamUrl(*url, settings.mjpegLogin, settings.mjpegPass), input))
        return;

    const int videoIndex = input.FirstStream(AVMEDIA_TYPE_VIDEO);
    const int audioIndex = input.FirstStream(AVMEDIA_TYPE_AUDIO);
    SystemLog::Write(LOG_INFO, "Video Stream Index: " + std::to_string(videoIndex));
    SystemLog::Write(LOG_INFO, "Audio Stream Index: " + std::to_string(audioIndex));
    if (videoIndex < 0) {
        LogErrorFormat("avcodec_open2 videoCodecContext ERROR - \"%s\" (%d)",
                       ErrorText(AVERROR_STREAM_NOT_FOUND).c_str(), AVERROR_STREAM_NOT_FOUND);
        return;
    }
    FfmpegDecoder video;
    FfmpegDecoder audio;
    if (!OpenDecoder(input, videoIndex, video, "videoCodecContext"))
        return;
    if (audioIndex >= 0 && !OpenDecoder(input, audioIndex, audio, "audioCodecContext"))
        return;

    m_captureLog.Opened();
    ScalerPtr scaler;
    const int ended = input.ReadPackets([&](AVPacket& packet) {
        if (packet.stream_index == videoIndex) {
            SwsContext* reused = scaler.release();
            DecodeVideoPacket(packet, video, reused);
            scaler.reset(reused);
        } else if (packet.stream_index == audioIndex && audio.IsOpen()) {
            DecodeAudioPacket(packet, audio);
        }
        Touch();
        return FfmpegInput::kGoOn;
    });
    if (ended < 0 && !stopped->load() && ended != AVERROR_EOF)
        LogErrorFormat("av_read_frame ERROR - \"%s\" (%d)", ErrorText(ended).c_str(), ended);
    if (!stopped->load())
        m_captureLog.Lost(ended == AVERROR_EOF ? "the stream ended" : ErrorText(ended));
    stopped->store(true);
}

void RTSPCaptureSession::CreateSOAPManager(uint64_t run, std::string baseUrl, std::string user,
                                           std::string password) {
    // The block may arrive late. If Start ran twice, the block of run 1 finds m_run at 2 and does
    // nothing, so it cannot replace the newer manager with old credentials.
    if (run != m_run || IsStopped() || m_stoppedByOwner)
        return;
    m_soapManager = std::make_unique<SOAPManager>(std::move(baseUrl), std::move(user),
                                                  std::move(password), m_mainQueue);
    m_soapManager->Connect();
}

void RTSPCaptureSession::DecodePacket(const AVPacket& packet, FfmpegDecoder& decoder,
                                      const char* name, bool receiveErrorText,
                                      const std::function<void(AVFrame&)>& use) {
    const FfmpegDecoder::Result result = decoder.Decode(packet, [&](AVFrame& frame) {
        use(frame);
        return true;
    });
    if (result.step == FfmpegDecoder::Step::kSend)
        LogErrorFormat("%s avcodec_send_packet ERROR - \"%s\" (%d)", name,
                       ErrorText(result.error).c_str(), result.error);
    else if (result.step == FfmpegDecoder::Step::kReceive && receiveErrorText)
        LogErrorFormat("%s avcodec_receive_frame ERROR - \"%s\" (%d)", name,
                       ErrorText(result.error).c_str(), result.error);
    else if (result.step == FfmpegDecoder::Step::kReceive)
        LogErrorFormat("%s avcodec_receive_frame ERROR", name);
}

void RTSPCaptureSession::DecodeVideoPacket(const AVPacket& packet, FfmpegDecoder& decoder,
                                           SwsContext*& scaler) {
    DecodePacket(packet, decoder, "decodeVideoPacket", false, [&](AVFrame& picture) {
        PixelBuffer image = PictureFromFrame(picture, scaler);
        if (image.DataSize() > 0) {
            FrameHub::OnVideoFrame(m_cameraIndex, std::move(image));
        } else if (!m_loggedPictureSize.exchange(true)) {
            LogErrorFormat("decodeVideoPacket ERROR - picture %dx%d (format %d) refused",
                           picture.width, picture.height, picture.format);
        }
    });
}

void RTSPCaptureSession::DecodeAudioPacket(const AVPacket& packet, FfmpegDecoder& decoder) {
    // Only the G.711 decoders are taken; other audio is dropped undecoded.
    if (decoder.CodecId() != AV_CODEC_ID_PCM_MULAW && decoder.CodecId() != AV_CODEC_ID_PCM_ALAW) {
        if (!m_loggedUnknownAudio.exchange(true))
            LogErrorFormat("ERROR: Unknown audio codec: %s", avcodec_get_name(decoder.CodecId()));
        return;
    }
    DecodePacket(packet, decoder, "decodeAudioPacket", true, [&](AVFrame& audio) {
        if (auto sample = AudioSampleFromFrame(audio)) {
            sample->ToMonoFloat();
            CameraStatusTable::PushAudioSample(m_cameraIndex, std::move(*sample));
        }
    });
}

}  // namespace vyra
