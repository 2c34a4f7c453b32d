/*
 * Puts one camera's live record back to its start state, whole or only the recording part; the
 * whole reset includes the recording reset, with the same now.
 */
#include "media/CameraStatus.h"

namespace vyra {
namespace {

// Five seconds short of the table's sound alert pause, which compares whole seconds with a strict
// >, so an alert becomes possible 6 s after a reset.
constexpr time_t kSoundNotificationStartOffsetSeconds = 55;
constexpr time_t kQueuedVideoStartOffsetSeconds = 60;

timeval SecondsBefore(timeval now, time_t seconds) {
    now.tv_sec -= seconds;
    return now;
}

}  // namespace

void CameraStatus::Reset(timeval now) {
    viewerCount = 0;
    audioSequence = 0;
    liveAudio.clear();
    motionNotificationPending = false;
    settingsChanged = false;
    motionDetected = false;
    soundDetected = false;
    lastSoundLight = {};
    lastSoundNotification = SecondsBefore(now, kSoundNotificationStartOffsetSeconds);
    soundNotificationPending = false;
    ResetRecording(now);
    lanSource.Reset();
    lanViewers.clear();
}

void CameraStatus::ResetRecording(timeval now) {
    recording = false;
    motionTriggerTime = {};
    soundTriggerTime = {};
    manualToggleTime = {};
    lastQueuedVideo = SecondsBefore(now, kQueuedVideoStartOffsetSeconds);
    recorderQueue.clear();
}

}  // namespace vyra
