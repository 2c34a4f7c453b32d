// Captures one local camera (camera "Type" 0): the video device and the
// microphone chosen by the camera's saved unique IDs, read through
// libavdevice. Every frame goes to FrameHub::OnVideoFrame as a YV12 image,
// every audio block to CameraStatusTable::PushAudioSample as mono 32-bit
// float at 44100 Hz. The session asks for a 4:3 (16:9 with
// "LastVideoIsWidescreen") format closest to 480 lines at 15 frames per
// second, preferring NV12, then YUYV, then MJPG among formats of that size.
// A session orchestrator asks TimedOut every few seconds and replaces a
// session that has gone quiet: a device that vanishes or fails ends its
// reader, which then simply delivers nothing more.
//
// Threads: StartRunning, StopRunning, TimedOut and the getters are safe from
// any thread. Start and stop run one after the other on the session's own
// serial queue, so a stop issued while a start is running takes effect
// after it. One reader thread for video and one for audio run between a
// start and its stop; a stop interrupts an opening or a wait of theirs, so
// the queue never blocks for long. The time stamps of the last samples are
// atomics on the injected clock, written by the readers and read by
// TimedOut. Destruction stops the session and waits for the readers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/CaptureDevice.h"
#include "capture/CaptureDeviceCatalog.h"
#include "capture/CaptureDeviceFormat.h"
#include "capture/CaptureStateLog.h"
#include "media/AudioSample.h"
#include "media/PixelBuffer.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace vyra {

class PXCaptureSession {
public:
    static constexpr int kPreferredHeight = 480;
    static constexpr double kFrameRate = 15.0;
    static constexpr int32_t kAudioSampleRate = 44100;
    // Core Audio flags of the delivered audio: float, packed, non-interleaved
    // (little-endian, as the host).
    static constexpr int32_t kAudioFormatFlags = 1 | 8 | 32;
    // A sample stream silent for longer than this has timed out.
    static constexpr std::chrono::seconds kTimeOut{30};

    // What the session asks of its video device. Zeros leave the choice to
    // the device (a virtual device, or one without a 4:3 / 16:9 format).
    struct VideoRequest {
        int32_t width = 0;
        int32_t height = 0;
        uint32_t pixelFormat = 0;  // V4L2 fourcc
        CaptureDeviceFormat::FrameDuration frameDuration;
        bool operator==(const VideoRequest&) const = default;
    };

    // Chooses the devices of the camera (its stored "LastVideoID", no
    // default; its "LastAudioID" or the default microphone, none for "No
    // Audio") and the video format, and reports the video device's name and
    // formats to the analytics. Nothing is opened until StartRunning. The
    // catalogue is used only here; the clock must outlive the session.
    explicit PXCaptureSession(int cameraIndex,
                              const CaptureDeviceCatalog& catalog = CaptureDeviceCatalog::System(),
                              const Clock& clock = Clock::System());
    ~PXCaptureSession();
    PXCaptureSession(const PXCaptureSession&) = delete;
    PXCaptureSession& operator=(const PXCaptureSession&) = delete;

    // The request for a device, from its formats: the standard (widescreen)
    // format closest to 480 lines among those the session can convert,
    // then the preferred pixel format of that size (one offering 15 fps
    // first), and 1/15 s or the supported duration closest to it.
    static VideoRequest ChooseVideoRequest(const CaptureDevice& device, bool widescreen);

    int CameraIndex() const { return m_cameraIndex; }
    // Devices found at construction: 0, 1 or 2 inputs.
    bool HasVideoInput() const { return m_videoDevice.has_value(); }
    bool HasAudioInput() const { return m_audioDevice.has_value(); }
    int InputCount() const { return (HasVideoInput() ? 1 : 0) + (HasAudioInput() ? 1 : 0); }
    const std::optional<CaptureDevice>& VideoDevice() const { return m_videoDevice; }
    const std::optional<CaptureDevice>& AudioDevice() const { return m_audioDevice; }
    const VideoRequest& RequestedVideo() const { return m_videoRequest; }

    // Both stamps start now (audio only with two inputs), then the readers
    // start on the start/stop queue. A second start before a stop does
    // nothing more.
    void StartRunning();
    // Both stamps are cleared at once; the readers are told to stop now and
    // are joined on the start/stop queue.
    void StopRunning();
    // A set stamp is more than 30 s old.
    bool TimedOut() const;
    // Returns once every start and stop issued so far has run.
    void WaitUntilStartStopIdle();

    std::optional<Clock::MonoTime> LastTimeReceivedVideoData() const;
    std::optional<Clock::MonoTime> LastTimeReceivedAudioData() const;

    // One captured sample, as the readers hand it on: to the frame hub or
    // the live-state table, then its stamp moves to now (a cleared stamp
    // stays cleared). Tests call these in place of a device.
    void DeliverVideoFrame(PixelBuffer frame);
    void DeliverAudioSample(AudioSample sample);

private:
    static constexpr int64_t kUnset = INT64_MIN;

    void StartReaders(uint64_t generation);
    void StopReaders();
    void RunVideoReader(uint64_t generation);
    void RunAudioReader(uint64_t generation);

    bool Stopping(uint64_t generation) const { return m_generation.load() != generation; }
    // Waits until the deadline or a stop; false on a stop.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline, uint64_t generation);
    int64_t NowStamp() const;
    void Touch(std::atomic<int64_t>& stamp);
    static std::optional<Clock::MonoTime> StampTime(int64_t stamp);

    const int m_cameraIndex;
    const Clock& m_clock;
    std::optional<CaptureDevice> m_videoDevice;
    std::optional<CaptureDevice> m_audioDevice;
    VideoRequest m_videoRequest;

    // Monotonic nanoseconds of the last sample, or kUnset.
    std::atomic<int64_t> m_lastVideo{kUnset};
    std::atomic<int64_t> m_lastAudio{kUnset};

    // Moves on at every stop; a reader (and an opening of its device) runs
    // only while it still holds the generation it was started with.
    std::atomic<uint64_t> m_generation{0};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;

    // Written by the readers.
    CaptureStateLog m_videoLog{m_cameraIndex, "local video capture"};
    CaptureStateLog m_audioLog{m_cameraIndex, "local audio capture"};

    // Used only on the start/stop queue.
    std::thread m_videoReader;
    std::thread m_audioReader;

    // Last, so it goes first and no queued task outlives the members above.
    SerialQueue m_startStopQueue{"capStartStop"};
};

}  // namespace vyra
