#include "capture/PXCaptureSession.h"

#include <linux/videodev2.h>
#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "capture/CaptureFrameConverter.h"
#include "capture/FfmpegDecoder.h"
#include "capture/FfmpegInput.h"
#include "capture/FfmpegObjects.h"
#include "core/CameraSettings.h"
#include "core/PXAnalytics.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "platform/SystemLog.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/channel_layout.h>
}

namespace vyra {
namespace {

using std::chrono::steady_clock;
using FrameDuration = CaptureDeviceFormat::FrameDuration;

// How long a reader waits before it asks a live device again for a sample
// that was not ready.
constexpr auto kRetryInterval = std::chrono::milliseconds(5);
// Packets a live video reader skips to reach the newest frame, at most.
constexpr int kMaxDrainedPackets = 64;
// A virtual device that fell further behind than this (a busy machine)
// restarts its pacing instead of sending a burst.
constexpr auto kMaxPacingLag = std::chrono::seconds(1);
// Audio frames a decoded block may hold (one second at 192 kHz), and the
// rates accepted from a device.
constexpr int kMaxAudioFrames = 192000;
constexpr int kMaxAudioRate = 768000;

// How the session prefers pixel formats of one size: NV12 is converted
// with the least work, YUYV next, MJPG needs a decode; other raw formats
// still convert. Formats without a rank are not asked for.
std::optional<int> PixelFormatRank(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12:
            return 0;
        case V4L2_PIX_FMT_YUYV:
            return 1;
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            return 2;
        case V4L2_PIX_FMT_NV21:
        case V4L2_PIX_FMT_UYVY:
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_GREY:
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24:
            return 3;
        default:
            // ChooseVideoRequest drops formats without a rank, unless the device offers nothing
            // else.
            return std::nullopt;
    }
}

// The name libavdevice's v4l2 input knows the format by.
const char* InputFormatName(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_NV12:
            return "nv12";
        case V4L2_PIX_FMT_NV21:
            return "nv21";
        case V4L2_PIX_FMT_YUYV:
            return "yuyv422";
        case V4L2_PIX_FMT_UYVY:
            return "uyvy422";
        case V4L2_PIX_FMT_YUV420:
            return "yuv420p";
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            return "mjpeg";
        case V4L2_PIX_FMT_GREY:
            return "gray";
        case V4L2_PIX_FMT_RGB24:
            return "rgb24";
        case V4L2_PIX_FMT_BGR24:
            return "bgr24";
        default:
            // Null means no name to ask for: the request then carries format 0 and the reader
            // leaves the option out.
            return nullptr;
    }
}

// Both ends of a range count: a range of 15 to 30 offers 30. A format that lists no ranges offers
// no rate.
bool OffersFrameRate(const CaptureDeviceFormat& format, double rate) {
    return std::any_of(format.videoSupportedFrameRateRanges.begin(),
                       format.videoSupportedFrameRateRanges.end(), [rate](const auto& range) {
                           return range.minFrameRate() <= rate && rate <= range.maxFrameRate();
                       });
}

void LogCapture(int priority, int cameraIndex, const std::string& what) {
    SystemLog::Write(priority,
                     "local capture, camera " + std::to_string(cameraIndex) + ": " + what);
}

// Linux takes at most 15 characters here and refuses a longer name, leaving the thread's name as
// it was.
void NameThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// Opens the device's libavdevice input; a live device reads without
// blocking, and a stop interrupts the opening. False with the reason logged.
bool OpenInput(FfmpegInput& input, const CaptureDevice& device, DictionaryPtr options,
               int cameraIndex) {
    static std::once_flag registered;
    std::call_once(registered, [] { avdevice_register_all(); });
    const AVInputFormat* inputFormat = av_find_input_format(device.inputFormat.c_str());
    if (inputFormat == nullptr) {
        LogCapture(LOG_WARNING, cameraIndex, "no libavdevice input \"" + device.inputFormat + "\"");
        return false;
    }
    const int opened = input.Open(device.url, inputFormat, std::move(options), !device.IsVirtual());
    if (opened < 0 && !input.Interrupted())
        LogCapture(LOG_WARNING, cameraIndex,
                   "\"" + device.localizedName +
                       "\" could not be opened: " + FfmpegInput::ErrorText(opened));
    return opened >= 0;
}

// Holds a virtual device's samples back until their time stamps are due.
class Pacer {
public:
    // The time base is that of the stream whose packets are paced; stamps from another stream
    // would be scaled wrongly.
    explicit Pacer(AVRational timeBase) : m_timeBase(timeBase) {}

    // The first stamp is due at once and later ones at their distance from it. With a time base of
    // 1/1000 and a first stamp of 500, stamp 540 is due 40 ms after the first. Each call may move
    // the origin, so it belongs to one reader thread.
    steady_clock::time_point Due(int64_t timestamp) {
        const steady_clock::time_point now = steady_clock::now();
        // Without a stamp or a usable time base there is nothing to pace by, so the sample goes
        // out immediately.
        if (timestamp == AV_NOPTS_VALUE || m_timeBase.num <= 0 || m_timeBase.den <= 0)
            return now;
        if (!m_started) {
            m_started = true;
            m_origin = now;
            m_firstStamp = timestamp;
        }
        const int64_t micros =
            av_rescale_q(timestamp - m_firstStamp, m_timeBase, AVRational{1, 1000000});
        steady_clock::time_point due = m_origin + std::chrono::microseconds(micros);
        // A smaller lag keeps the old origin: late samples are due in the past and go out without
        // a wait until the pace is caught up. Past the limit this sample becomes the new origin,
        // and one stamped 40 ms later is due 40 ms from now. Stamps that jump far back end up here
        // as well.
        if (now - due > kMaxPacingLag) {
            m_origin = now;
            m_firstStamp = timestamp;
            due = now;
        }
        return due;
    }

private:
    const AVRational m_timeBase;
    bool m_started = false;
    steady_clock::time_point m_origin;
    int64_t m_firstStamp = 0;
};

}  // namespace

// Picks the size first, then the best format among those of exactly that size, and last the frame
// duration. A result with zero fields leaves those choices to the device, as RunVideoReader passes
// on only what is set.
PXCaptureSession::VideoRequest PXCaptureSession::ChooseVideoRequest(const CaptureDevice& device,
                                                                    bool widescreen) {
    // Sizes come only from formats the session can ask for and convert,
    // unless the device has none of those.
    CaptureDevice convertible = device;
    std::erase_if(convertible.formats, [](const CaptureDeviceFormat& format) {
        return !PixelFormatRank(format.pixelFormat);
    });
    if (convertible.formats.empty())
        convertible.formats = device.formats;

    const std::optional<CaptureDeviceFormat> sized =
        widescreen ? convertible.widescreenFormatClosestToHeight(kPreferredHeight)
                   : convertible.standardFormatClosestToHeight(kPreferredHeight);
    VideoRequest request;
    // No format fits the wanted shape, so the request stays at its defaults.
    if (!sized)
        return request;

    const CaptureDeviceFormat* chosen = nullptr;
    // Pairs compare by the first member, then the second, and the smaller wins. The rate thus
    // outweighs the pixel format: MJPG that offers kFrameRate, (0, 2), beats NV12 that does not,
    // (1, 0). The 4 ranks formats without a rank behind all others when the fallback above let
    // them in.
    auto key = [](const CaptureDeviceFormat& format) {
        return std::make_pair(OffersFrameRate(format, kFrameRate) ? 0 : 1,
                              PixelFormatRank(format.pixelFormat).value_or(4));
    };
    for (const CaptureDeviceFormat& format : convertible.formats) {
        if (format.dimensions() != sized->dimensions())
            continue;
        // A strict comparison, so of two equal formats the one listed first stays.
        if (chosen == nullptr || key(format) < key(*chosen))
            chosen = &format;
    }
    // Relies on sized being one of the formats just scanned, so that the loop has found at least
    // one match.
    request.width = chosen->width;
    request.height = chosen->height;
    request.pixelFormat = InputFormatName(chosen->pixelFormat) ? chosen->pixelFormat : 0;
    // A duration is the inverse of a rate: 30 frames per second is 1/30.
    request.frameDuration = chosen->supportsFrameRate(kFrameRate)
                                ? FrameDuration{1, static_cast<uint32_t>(kFrameRate)}
                                : chosen->supportedFrameDurationClosestToFrameRate(kFrameRate);
    return request;
}

// Reads the settings once and fixes devices and request for the session's life. The reader threads
// later use these members without a lock, so they must not change while a reader runs.
PXCaptureSession::PXCaptureSession(int cameraIndex, const CaptureDeviceCatalog& catalog,
                                   const Clock& clock)
    : m_cameraIndex(cameraIndex), m_clock(clock) {
    const CameraSettings settings(cameraIndex);
    m_videoDevice = catalog.videoCaptureDeviceWithUniqueID(settings.lastVideoID);
    if (m_videoDevice) {
        PXAnalytics::logVideoCaptureDeviceName(m_videoDevice->localizedName);
        for (const CaptureDeviceFormat& format : m_videoDevice->formats)
            PXAnalytics::logVideoCaptureFormatString(format.Description());
        m_videoRequest = ChooseVideoRequest(*m_videoDevice, settings.lastVideoIsWidescreen);
    }
    m_audioDevice = catalog.audioCaptureDeviceWithUniqueIDOrDefault(settings.lastAudioID);
}

// StopRunning only queues the joins, so the wait is needed: the threads use this object's members,
// and destroying a std::thread that is still joinable ends the process.
PXCaptureSession::~PXCaptureSession() {
    StopRunning();
    WaitUntilStartStopIdle();
}

void PXCaptureSession::StartRunning() {
    const int64_t now = NowStamp();
    // Stamped at the request and not at the first sample, so a device that never delivers anything
    // times out as well.
    m_lastVideo.store(now);
    // With fewer than two inputs the stamp stays unset and TimedOut does not watch audio.
    m_lastAudio.store(InputCount() >= 2 ? now : kUnset);
    // Taken here and not inside the job. If this start sees 3 and a stop raises the counter to 4
    // before the job runs, StartReaders finds the mismatch and starts nothing.
    const uint64_t generation = m_generation.load();
    m_startStopQueue.Async([this, generation] { StartReaders(generation); });
}

void PXCaptureSession::StopRunning() {
    // Unset first, so a session being stopped is not reported as timed out while its readers
    // finish.
    m_lastVideo.store(kUnset);
    m_lastAudio.store(kUnset);
    {
        // Under the wait's lock, so a reader between its check and its wait
        // cannot miss the wake-up.
        std::lock_guard lock(m_wakeMutex);
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    // Joining may take as long as a read or a conversion in progress, so it happens on the queue
    // and not in the caller.
    m_startStopQueue.Async([this] { StopReaders(); });
}

bool PXCaptureSession::TimedOut() const {
    const int64_t now = NowStamp();
    constexpr int64_t kLimit = std::chrono::nanoseconds(kTimeOut).count();
    auto late = [now](const std::atomic<int64_t>& stamp) {
        const int64_t last = stamp.load();
        // Exactly kTimeOut is still in time. An unset stamp means that nothing is expected from
        // that input.
        return last != kUnset && now - last > kLimit;
    };
    return late(m_lastVideo) || late(m_lastAudio);
}

void PXCaptureSession::WaitUntilStartStopIdle() {
    // The empty job waits its turn behind the starts and stops queued before it, so its end means
    // they are done.
    m_startStopQueue.Sync([] {});
}

std::optional<Clock::MonoTime> PXCaptureSession::LastTimeReceivedVideoData() const {
    return StampTime(m_lastVideo.load());
}

std::optional<Clock::MonoTime> PXCaptureSession::LastTimeReceivedAudioData() const {
    return StampTime(m_lastAudio.load());
}

void PXCaptureSession::DeliverVideoFrame(PixelBuffer frame) {
    FrameHub::OnVideoFrame(m_cameraIndex, std::move(frame));
    // Renewed after the hand-over, so a hub call that hangs lets the stamp grow old and TimedOut
    // reports it.
    Touch(m_lastVideo);
}

void PXCaptureSession::DeliverAudioSample(AudioSample sample) {
    sample.ToMonoFloat();
    CameraStatusTable::PushAudioSample(m_cameraIndex, std::move(sample));
    Touch(m_lastAudio);
}

// Runs on m_startStopQueue, as StopReaders does, so the thread members need no lock. A reader that
// ended by itself, after a device error for example, is still joinable: another start does nothing
// until a StopRunning has joined it.
void PXCaptureSession::StartReaders(uint64_t generation) {
    // Stopped before this start ran, or already running.
    if (Stopping(generation) || m_videoReader.joinable() || m_audioReader.joinable())
        return;
    if (m_videoDevice)
        m_videoReader = std::thread([this, generation] { RunVideoReader(generation); });
    if (m_audioDevice)
        m_audioReader = std::thread([this, generation] { RunAudioReader(generation); });
}

// Needs the generation to have been raised already, otherwise the joins would wait for readers
// that have no reason to end. After a join the thread is no longer joinable, which clears the way
// for the next start.
void PXCaptureSession::StopReaders() {
    if (m_videoReader.joinable())
        m_videoReader.join();
    if (m_audioReader.joinable())
        m_audioReader.join();
}

bool PXCaptureSession::WaitUntil(steady_clock::time_point deadline, uint64_t generation) {
    std::unique_lock lock(m_wakeMutex);
    // True when the deadline came, false when a stop cut the wait short. A deadline already in the
    // past returns without sleeping, and the predicate keeps a spurious wake-up from ending the
    // wait early.
    return !m_wake.wait_until(lock, deadline, [&] { return Stopping(generation); });
}

int64_t PXCaptureSession::NowStamp() const {
    // A plain count of nanoseconds fits in an atomic integer, so the readers and TimedOut share
    // stamps without a lock.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               m_clock.Monotonic().time_since_epoch())
        .count();
}

void PXCaptureSession::Touch(std::atomic<int64_t>& stamp) {
    const int64_t now = NowStamp();
    int64_t last = stamp.load();
    // A plain store could overwrite the kUnset of a StopRunning that came after the load and so
    // revive the time-out of a stopped session. A failed exchange reloads last, and the loop gives
    // up once it reads kUnset.
    while (last != kUnset && !stamp.compare_exchange_weak(last, now)) {
    }
}

std::optional<Clock::MonoTime> PXCaptureSession::StampTime(int64_t stamp) {
    if (stamp == kUnset)
        return std::nullopt;
    return Clock::MonoTime(
        std::chrono::duration_cast<Clock::MonoTime::duration>(std::chrono::nanoseconds(stamp)));
}

void PXCaptureSession::RunVideoReader(uint64_t generation) {
    NameThread("videoCapture");
    const CaptureDevice& device = *m_videoDevice;
    AVDictionary* options = nullptr;
    if (device.inputFormat == "v4l2") {
        if (m_videoRequest.width > 0 && m_videoRequest.height > 0)
            av_dict_set(
                &options, "video_size",
                (std::to_string(m_videoRequest.width) + "x" + std::to_string(m_videoRequest.height))
                    .c_str(),
                0);
        if (const char* name = InputFormatName(m_videoRequest.pixelFormat))
            av_dict_set(&options, "input_format", name, 0);
        const FrameDuration& duration = m_videoRequest.frameDuration;
        if (!duration.IsZero() && duration.denominator != 0)
            av_dict_set(
                &options, "framerate",
                (std::to_string(duration.denominator) + "/" + std::to_string(duration.numerator))
                    .c_str(),
                0);
    }
    FfmpegInput input([this, generation] { return Stopping(generation); });
    if (!OpenInput(input, device, DictionaryPtr(options), m_cameraIndex))
        return;
    const int stream = input.FirstStream(AVMEDIA_TYPE_VIDEO);
    if (stream < 0) {
        LogCapture(LOG_WARNING, m_cameraIndex, "\"" + device.localizedName + "\" has no video");
        return;
    }
    const AVCodecParameters* parameters = input.Stream(stream).codecpar;
    Pacer pacer(input.Stream(stream).time_base);
    CaptureFrameConverter converter;
    m_videoLog.Opened();
    bool refusalLogged = false;

    const int ended = input.ReadPackets(
        [&](AVPacket& packet) {
            if (packet.stream_index != stream)
                return FfmpegInput::kGoOn;
            int pendingError = 0;
            if (device.IsVirtual()) {
                if (!WaitUntil(pacer.Due(packet.pts), generation))
                    return FfmpegInput::kStop;
            } else {
                // Frames that waited while the last one was handled are
                // late: only the newest goes on.
                pendingError = input.SkipToNewest(packet, stream, kMaxDrainedPackets);
            }
            PixelBuffer frame =
                converter.Convert(parameters->codec_id, parameters->format, packet.data,
                                  packet.size > 0 ? static_cast<size_t>(packet.size) : 0,
                                  parameters->width, parameters->height);
            if (frame.DataSize() == 0) {
                if (!refusalLogged)
                    LogCapture(LOG_WARNING, m_cameraIndex,
                               "a frame of \"" + device.localizedName + "\" was refused (" +
                                   std::to_string(parameters->width) + "x" +
                                   std::to_string(parameters->height) + ")");
                refusalLogged = true;
            } else {
                DeliverVideoFrame(std::move(frame));
            }
            return pendingError;
        },
        [&] { return WaitUntil(steady_clock::now() + kRetryInterval, generation); });
    if (ended < 0 && !Stopping(generation)) {
        LogCapture(
            LOG_WARNING, m_cameraIndex,
            "video of \"" + device.localizedName + "\" ended: " + FfmpegInput::ErrorText(ended));
        m_videoLog.Lost(FfmpegInput::ErrorText(ended));
    }
}

void PXCaptureSession::RunAudioReader(uint64_t generation) {
    NameThread("audioCapture");
    const CaptureDevice& device = *m_audioDevice;
    AVDictionary* options = nullptr;
    if (device.inputFormat == "alsa" || device.inputFormat == "pulse") {
        av_dict_set_int(&options, "sample_rate", kAudioSampleRate, 0);
        av_dict_set_int(&options, "channels", 1, 0);
    }
    FfmpegInput input([this, generation] { return Stopping(generation); });
    if (!OpenInput(input, device, DictionaryPtr(options), m_cameraIndex))
        return;
    const int stream = input.FirstStream(AVMEDIA_TYPE_AUDIO);
    if (stream < 0) {
        LogCapture(LOG_WARNING, m_cameraIndex, "\"" + device.localizedName + "\" has no audio");
        return;
    }
    FfmpegDecoder decoder;
    if (!input.OpenDecoder(stream, decoder).Ok()) {
        LogCapture(LOG_WARNING, m_cameraIndex,
                   "the audio of \"" + device.localizedName + "\" cannot be decoded");
        return;
    }
    Pacer pacer(input.Stream(stream).time_base);
    ResamplerPtr resampler;
    m_audioLog.Opened();
    // The input format the resampler was made for.
    int resamplerFormat = -1;
    int resamplerRate = 0;
    AVChannelLayout resamplerLayout{};
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    std::vector<float> converted;

    // Hands one decoded block on as mono float at 44100 Hz.
    auto deliver = [&](const AVFrame& frame) -> bool {
        if (frame.nb_samples <= 0 || frame.nb_samples > kMaxAudioFrames || frame.sample_rate <= 0 ||
            frame.sample_rate > kMaxAudioRate)
            return true;
        AVChannelLayout layout{};
        if (av_channel_layout_check(&frame.ch_layout) &&
            frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&layout, &frame.ch_layout);
        else
            av_channel_layout_default(&layout, std::max(1, frame.ch_layout.nb_channels));
        if (!resampler || resamplerFormat != frame.format || resamplerRate != frame.sample_rate ||
            av_channel_layout_compare(&resamplerLayout, &layout) != 0) {
            SwrContext* made = nullptr;
            if (swr_alloc_set_opts2(&made, &mono, AV_SAMPLE_FMT_FLT, kAudioSampleRate, &layout,
                                    static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(made) < 0) {
                swr_free(&made);
                av_channel_layout_uninit(&layout);
                return false;
            }
            resampler.reset(made);
            resamplerFormat = frame.format;
            resamplerRate = frame.sample_rate;
            av_channel_layout_uninit(&resamplerLayout);
            av_channel_layout_copy(&resamplerLayout, &layout);
        }
        av_channel_layout_uninit(&layout);
        const int room = swr_get_out_samples(resampler.get(), frame.nb_samples);
        if (room <= 0)
            return true;
        converted.resize(static_cast<size_t>(room));
        auto* out = reinterpret_cast<uint8_t*>(converted.data());
        const int got =
            swr_convert(resampler.get(), &out, room,
                        const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        if (got < 0)
            return false;
        if (got > 0) {
            const auto bytes = static_cast<uint32_t>(got) * sizeof(float);
            DeliverAudioSample(AudioSample(converted.data(), bytes, AudioSample::kKindPcm,
                                           kAudioSampleRate, 1, 32, 1, kAudioFormatFlags,
                                           sizeof(float), sizeof(float)));
        }
        return true;
    };

    const int result = input.ReadPackets(
        [&](AVPacket& packet) {
            if (packet.stream_index != stream)
                return FfmpegInput::kGoOn;
            if (device.IsVirtual() && !WaitUntil(pacer.Due(packet.pts), generation))
                return FfmpegInput::kStop;
            const FfmpegDecoder::Result decoded = decoder.Decode(packet, deliver);
            switch (decoded.step) {
                case FfmpegDecoder::Step::kSend:
                    return decoded.error;
                case FfmpegDecoder::Step::kUse:
                    return AVERROR(EINVAL);
                default:
                    // A frame the decoder could not make is skipped.
                    return FfmpegInput::kGoOn;
            }
        },
        [&] { return WaitUntil(steady_clock::now() + kRetryInterval, generation); });
    av_channel_layout_uninit(&resamplerLayout);
    av_channel_layout_uninit(&mono);
    if (result < 0 && !Stopping(generation)) {
        LogCapture(
            LOG_WARNING, m_cameraIndex,
            "audio of \"" + device.localizedName + "\" ended: " + FfmpegInput::ErrorText(result));
        m_audioLog.Lost(FfmpegInput::ErrorText(result));
    }
}

}  // namespace vyra
