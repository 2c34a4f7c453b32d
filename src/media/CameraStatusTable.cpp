#include "media/CameraStatusTable.h"

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "core/CameraSettings.h"
#include "core/CameraStatusBridge.h"
#include "core/ConstantTimeEqual.h"
#include "core/TimeHelpers.h"
#include "media/CameraStatus.h"
#include "media/CameraWakeup.h"
#include "media/SoundDetector.h"
#include "platform/Clock.h"

namespace vyra::CameraStatusTable {
namespace {

constexpr int64_t kSoundLightPacingMs = 500;
// Compared with > on whole seconds: an alert stamped in second 100 blocks the next one through
// second 160, and second 161 is the first that can alert again.
constexpr time_t kSoundAlertPauseSeconds = 60;

struct Table {
    std::array<CameraStatus, kCameraCount> records;
    int selectedCamera = 0;
    std::string routerStatus;
    std::string publicProxyStatus;
};

// Guarded by the bridge's lock. Never destroyed: a network thread of a run
// that is ending may still be inside an operation at exit.
Table& TheTable() {
    static auto* table = new Table;
    return *table;
}

// Atomic because CurrentTime reads it without the status lock. Null means the system clock.
std::atomic<const Clock*> g_testClock{nullptr};

using Guard = std::lock_guard<std::recursive_mutex>;

// The mutex has to be recursive: ResetAll and ClearCloudUploadErrors hold it while calling
// operations that lock it again.
std::recursive_mutex& StatusLock() {
    return CameraStatusBridge::Mutex();
}

bool IsCameraIndex(int index) {
    return index >= 0 && index < kCameraCount;
}

// REQUIRES: the status lock held and a valid index.
CameraStatus& Record(int index) {
    return TheTable().records[static_cast<size_t>(index)];
}

// REQUIRES: the status lock held.
bool IsSelected(int index) {
    return TheTable().selectedCamera == index;
}

// Drops just enough of the oldest elements to leave room for one. With cap 256 and 256 queued, 256
// - 256 + 1 = 1 is erased and the push brings the size back to 256, so the queue never ends above
// its cap.
template <typename T>
void AppendBounded(std::vector<T>& queue, T element, size_t cap) {
    if (queue.size() >= cap)
        queue.erase(queue.begin(),
                    queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - cap + 1));
    queue.push_back(std::move(element));
}

// Swapping keeps the time under the lock short whatever the queue's length; the caller then works
// through the elements without holding up the producers.
template <typename T>
std::vector<T> TakeQueue(std::vector<T>& queue) {
    std::vector<T> taken;
    taken.swap(queue);
    return taken;
}

// REQUIRES: the status lock held.
void SetRecordingLocked(CameraStatus& record, bool on, timeval now) {
    // Only the change from off to on resets. A further trigger while recording keeps the queued
    // samples and the earlier trigger times, and switching off leaves the queue for the recorder
    // to drain.
    if (on && !record.recording)
        record.ResetRecording(now);
    record.recording = on;
}

// Applies the sound rules to one detection result.
// REQUIRES: the status lock held.
void ApplySoundResult(int index, const CameraSettings& settings, bool detected, timeval now) {
    CameraStatus& record = Record(index);
    // Whole seconds, as the server side of the alert expects.
    if (detected && settings.notifyOnSound &&
        now.tv_sec - record.lastSoundNotification.tv_sec > kSoundAlertPauseSeconds) {
        record.lastSoundNotification = now;
        record.soundNotificationPending = true;
    }
    // A quiet result never switches recording off here; it merely stops renewing the trigger time.
    if (detected && settings.recordOnSound) {
        // Must come before the trigger time is stored, since switching on clears all the trigger
        // times.
        SetRecordingLocked(record, true, now);
        record.soundTriggerTime = now;
    }
    // Has to be worked out before soundDetected is overwritten below.
    const bool rising = detected && !record.soundDetected;
    const int64_t elapsed = TimeDiffMs(now, record.lastSoundLight);
    record.soundDetected = detected;
    // A new sound is posted at once; anything else waits until more than 500 ms have passed since
    // the last post. If the light went on at 0 ms and a result at 200 ms is quiet, nothing is
    // posted then, and the first result after 500 ms brings the news.
    if ((rising || elapsed > kSoundLightPacingMs) && IsSelected(index)) {
        record.lastSoundLight = now;
        CameraStatusBridge::PostSoundDetected(detected);
    }
}

// The sequence numbers wrap to 0 instead of going negative.
int32_t NextSequence(int32_t sequence) {
    // Adding 1 to the largest int32_t would be signed overflow, which is undefined, so the limit
    // is tested first.
    return sequence == std::numeric_limits<int32_t>::max() ? 0 : sequence + 1;
}

template <typename Sample>
void PushAudio(int index, AudioSample& sample, Sample&& keep) {
    if (!IsCameraIndex(index))
        return;
    const CameraSettings settings(index);
    bool detected = false;
    if (settings.detectSound)
        detected = DetectSoundLevel(settings.soundDetectionSensitivity, sample);
    const timeval now = CurrentTime();

    Guard lock(StatusLock());
    if (settings.detectSound)
        ApplySoundResult(index, settings, detected, now);
    CameraStatus& record = Record(index);
    sample.SetSequence(record.audioSequence);
    record.audioSequence = NextSequence(record.audioSequence);
    if (record.recording)
        AppendBounded(record.recorderQueue, MediaSample(AudioSample(sample)), kMaxRecorderSamples);
    AppendBounded(record.liveAudio, AudioSample(std::forward<Sample>(keep)), kMaxLiveAudio);
    CameraWakeup::Wake(index);
}

// Rows of a frame queued for the recorder: scaled down to the target height,
// the width following the aspect and rounded down to even. The frame itself
// when it is not taller than the target or when scaling fails.
PixelBuffer RecorderFrame(PixelBuffer frame, bool highRes) {
    // A 1920x1080 frame with target 640 gets width 1920 * 640 / 1080 = 1137, made even as 1136.
    // The early return also covers a height of 0, so the division below never divides by zero.
    const int target = highRes ? kHighResLines : kNormalLines;
    if (frame.Height() <= target)
        return frame;
    const int64_t width = int64_t{frame.Width()} * target / frame.Height();
    PixelBuffer scaled = frame.Scaled(static_cast<int>(width & ~int64_t{1}), target);
    if (scaled.DataSize() == 0)
        return frame;
    return scaled;
}

// Constant time over equal lengths: the account hash is a secret.
bool SameHash(const ByteBuffer& a, const ByteBuffer& b) {
    // The comparison takes one length for both buffers, so unequal lengths must be ruled out first
    // or it would read past the shorter one.
    if (a.Length() != b.Length())
        return false;
    return a.Length() == 0 || ConstantTimeEqual(a.Data(), b.Data(), a.Length());
}

}  // namespace

void SetClockForTesting(const Clock* clock) {
    g_testClock.store(clock);
}

// Splits the clock's microseconds into the two timeval fields: 12,345,678 becomes 12 s and 345,678
// us. Being monotonic, the elapsed times built on it do not jump when the wall clock is set.
timeval CurrentTime() {
    const Clock* clock = g_testClock.load();
    const auto sinceEpoch =
        (clock != nullptr ? *clock : Clock::System()).Monotonic().time_since_epoch();
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    timeval now{};
    now.tv_sec = static_cast<time_t>(micros / 1000000);
    now.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    return now;
}

void ResetAll() {
    {
        // Held over the whole loop, so no other thread sees some cameras reset and others not yet.
        Guard lock(StatusLock());
        for (int index = 0; index < kCameraCount; ++index) ResetCamera(index);
    }
    CameraStatusBridge::CreateLock();
}

void ResetCamera(int index) {
    if (!IsCameraIndex(index))
        return;
    const timeval now = CurrentTime();
    Guard lock(StatusLock());
    Record(index).Reset(now);
    // The bridge posts on every store; an empty text needs no news.
    if (!CameraStatusBridge::NetworkCameraError(index).empty())
        CameraStatusBridge::SetNetworkCameraError(index, std::string());
}

void ResetRecording(int index) {
    if (!IsCameraIndex(index))
        return;
    const timeval now = CurrentTime();
    Guard lock(StatusLock());
    Record(index).ResetRecording(now);
}

void SetViewerCount(int index, int32_t count) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    Record(index).viewerCount = count;
}

// The const reference makes the live queue take a copy, so the caller keeps its sample, now
// carrying its sequence number.
void PushAudioSample(int index, AudioSample& sample) {
    PushAudio(index, sample, static_cast<const AudioSample&>(sample));
}

// A named rvalue parameter is itself an lvalue, so it can be stamped through the first argument
// and moved from through the second.
void PushAudioSample(int index, AudioSample&& sample) {
    PushAudio(index, sample, std::move(sample));
}

std::vector<AudioSample> TakeLiveAudio(int index) {
    if (!IsCameraIndex(index))
        return {};
    Guard lock(StatusLock());
    return TakeQueue(Record(index).liveAudio);
}

void SetAudioSequenceForTesting(int index, int32_t sequence) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    Record(index).audioSequence = sequence;
}

void QueueAudioForRecorder(int index, AudioSample sample) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    AppendBounded(Record(index).recorderQueue, MediaSample(std::move(sample)), kMaxRecorderSamples);
    CameraWakeup::Wake(index);
}

// Only answers; the spacing restarts when QueueVideoForRecorder stores its time. force skips the
// spacing but not the recording test.
bool WantsVideoSample(int index, bool force) {
    if (!IsCameraIndex(index))
        return false;
    const timeval now = CurrentTime();
    Guard lock(StatusLock());
    const CameraStatus& record = Record(index);
    if (!record.recording)
        return false;
    return force || TimeDiffMs(now, record.lastQueuedVideo) >= kVideoSampleSpacingMs;
}

void QueueVideoForRecorder(int index, PixelBuffer frame, bool motion) {
    if (!IsCameraIndex(index))
        return;
    const bool highRes = CameraSettings(index).highRes;
    PixelBuffer queued = RecorderFrame(std::move(frame), highRes);
    const timeval now = CurrentTime();
    Guard lock(StatusLock());
    CameraStatus& record = Record(index);
    AppendBounded(record.recorderQueue, MediaSample(std::move(queued), motion ? 1 : 0),
                  kMaxRecorderSamples);
    record.lastQueuedVideo = now;
    CameraWakeup::Wake(index);
}

std::vector<MediaSample> TakeRecorderSamples(int index) {
    if (!IsCameraIndex(index))
        return {};
    Guard lock(StatusLock());
    return TakeQueue(Record(index).recorderQueue);
}

void SetRecording(int index, bool on) {
    if (!IsCameraIndex(index))
        return;
    const timeval now = CurrentTime();
    Guard lock(StatusLock());
    SetRecordingLocked(Record(index), on, now);
    CameraWakeup::Wake(index);
}

void ToggleRecording(int index) {
    if (!IsCameraIndex(index))
        return;
    const timeval now = CurrentTime();
    Guard lock(StatusLock());
    CameraStatus& record = Record(index);
    SetRecordingLocked(record, !record.recording, now);
    record.manualToggleTime = now;
    CameraWakeup::Wake(index);
}

bool IsRecording(int index) {
    if (!IsCameraIndex(index))
        return false;
    Guard lock(StatusLock());
    return Record(index).recording;
}

timeval GetMotionRecordTime(int index) {
    if (!IsCameraIndex(index))
        return {};
    Guard lock(StatusLock());
    return Record(index).motionTriggerTime;
}

timeval GetSoundRecordTime(int index) {
    if (!IsCameraIndex(index))
        return {};
    Guard lock(StatusLock());
    return Record(index).soundTriggerTime;
}

timeval GetManualRecordTime(int index) {
    if (!IsCameraIndex(index))
        return {};
    Guard lock(StatusLock());
    return Record(index).manualToggleTime;
}

void SetMotionDetected(int index, bool motion) {
    if (!IsCameraIndex(index))
        return;
    const timeval now = CurrentTime();
    const bool recordOnMotion = CameraSettings(index).recordOnMotion;
    Guard lock(StatusLock());
    CameraStatus& record = Record(index);
    if (motion && recordOnMotion) {
        SetRecordingLocked(record, true, now);
        record.motionTriggerTime = now;
    }
    record.motionDetected = motion;
    if (IsSelected(index))
        CameraStatusBridge::PostMotionDetected(motion);
    CameraWakeup::Wake(index);
}

bool IsMotionDetected(int index) {
    if (!IsCameraIndex(index))
        return false;
    Guard lock(StatusLock());
    return Record(index).motionDetected;
}

bool IsSoundDetected(int index) {
    if (!IsCameraIndex(index))
        return false;
    Guard lock(StatusLock());
    return Record(index).soundDetected;
}

void SetMotionNotification(int index, const std::string& eventName) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    CameraStatus& record = Record(index);
    record.motionNotificationPending = true;
    record.motionEventName = eventName;
    CameraWakeup::Wake(index);
}

// Reads and clears the flag in one locked step, so one notification is handed to one caller. The
// event name stays and is fetched with GetMotionEventName.
bool TakeMotionNotification(int index) {
    if (!IsCameraIndex(index))
        return false;
    Guard lock(StatusLock());
    return std::exchange(Record(index).motionNotificationPending, false);
}

std::string GetMotionEventName(int index) {
    if (!IsCameraIndex(index))
        return {};
    Guard lock(StatusLock());
    return Record(index).motionEventName;
}

bool TakeSoundNotification(int index) {
    if (!IsCameraIndex(index))
        return false;
    Guard lock(StatusLock());
    return std::exchange(Record(index).soundNotificationPending, false);
}

void SetSettingsChanged(int index) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    Record(index).settingsChanged = true;
    CameraWakeup::Wake(index);
}

bool TakeSettingsChanged(int index) {
    if (!IsCameraIndex(index))
        return false;
    Guard lock(StatusLock());
    return std::exchange(Record(index).settingsChanged, false);
}

void SetNetworkCameraError(int index, const std::string& text) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    CameraStatusBridge::SetNetworkCameraError(index, text);
}

std::string GetNetworkCameraError(int index) {
    if (!IsCameraIndex(index))
        return {};
    Guard lock(StatusLock());
    return CameraStatusBridge::NetworkCameraError(index);
}

void PostProbedUrlUpdated(int index) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    CameraStatusBridge::PostProbedUrlUpdated(index);
}

void DisableNotify(int index, int kind) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    CameraStatusBridge::DisableNotify(index, kind);
}

// The index is stored unchecked. One outside the table matches no camera, so no motion or sound
// light is posted while it is selected.
void SetSelectedCamera(int index) {
    Guard lock(StatusLock());
    TheTable().selectedCamera = index;
}

int GetSelectedCamera() {
    Guard lock(StatusLock());
    return TheTable().selectedCamera;
}

void SetRouterStatus(const std::string& text) {
    Guard lock(StatusLock());
    TheTable().routerStatus = text;
}

std::string GetRouterStatus() {
    Guard lock(StatusLock());
    return TheTable().routerStatus;
}

void SetPublicProxyStatus(const std::string& text) {
    Guard lock(StatusLock());
    TheTable().publicProxyStatus = text;
}

std::string GetPublicProxyStatus() {
    Guard lock(StatusLock());
    return TheTable().publicProxyStatus;
}

void PostPong() {
    Guard lock(StatusLock());
    CameraStatusBridge::PostPong();
}

void PostPTZ(int index, int direction) {
    CameraStatusBridge::PostPTZ(index, direction);
}

void SetLANSource(int index, LANSource source) {
    if (!IsCameraIndex(index))
        return;
    // source is this function's own copy, so it can be changed before the lock is taken.
    source.SetCameraIndex(index);
    Guard lock(StatusLock());
    Record(index).lanSource = std::move(source);
}

// Returns copies, so the caller can use them after the lock is gone and while SetLANSource
// replaces a record's source.
std::vector<LANSource> FindLANSources(const ByteBuffer& accountHash) {
    std::vector<LANSource> found;
    Guard lock(StatusLock());
    for (const CameraStatus& record : TheTable().records) {
        if (SameHash(record.lanSource.GetAccountHash(), accountHash))
            found.push_back(record.lanSource);
    }
    return found;
}

void PushLanViewer(int index, const Host& viewer) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    AppendBounded(Record(index).lanViewers, viewer, kMaxLanViewers);
    CameraWakeup::Wake(index);
}

std::vector<Host> TakeLanViewers(int index) {
    if (!IsCameraIndex(index))
        return {};
    Guard lock(StatusLock());
    return TakeQueue(Record(index).lanViewers);
}

void SetCloudUploadError(int index, const std::string& text) {
    if (!IsCameraIndex(index))
        return;
    Guard lock(StatusLock());
    CameraStatusBridge::SetCloudUploadError(index, text);
}

std::string GetCloudUploadError(int index) {
    if (!IsCameraIndex(index))
        return {};
    Guard lock(StatusLock());
    return CameraStatusBridge::CloudUploadError(index);
}

void ClearCloudUploadErrors() {
    Guard lock(StatusLock());
    // Each call locks the recursive mutex again; the outer guard makes the sixteen clears a single
    // step for other threads.
    for (int index = 0; index < kCameraCount; ++index) SetCloudUploadError(index, std::string());
}

}  // namespace vyra::CameraStatusTable
