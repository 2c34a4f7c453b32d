// The live state of one camera: its viewer count, live-audio and recorder
// queues, detection flags and times, pending alerts, recording state and LAN
// source. A plain record owned by the live-state table; it is read and
// written only under the live-state lock (CameraStatusTable). The camera's
// network-camera and cloud-upload error texts are kept by the status bridge.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/LANSource.h"
#include "media/AudioSample.h"
#include "media/MediaSample.h"

namespace vyra {

struct CameraStatus {
    // Everything ResetCamera clears: all but the motion event name and the
    // error texts; last sound notification = now - 55 s, so the first sound
    // alert of a run is possible a little after its start.
    void Reset(timeval now);
    // Recording off, trigger times {0, 0}, recorder queue emptied, last
    // queued video = now - 60 s, so the first frame after a switch on is
    // queued at once.
    void ResetRecording(timeval now);

    int32_t viewerCount = 0;
    int32_t audioSequence = 0;  // given to the next pushed sample
    std::vector<AudioSample> liveAudio;
    bool motionNotificationPending = false;
    std::string motionEventName;  // kept over resets
    bool settingsChanged = false;
    bool motionDetected = false;
    bool soundDetected = false;
    timeval lastSoundLight{};
    timeval lastSoundNotification{};
    bool soundNotificationPending = false;
    bool recording = false;
    timeval motionTriggerTime{};
    timeval soundTriggerTime{};
    timeval manualToggleTime{};
    timeval lastQueuedVideo{};
    std::vector<MediaSample> recorderQueue;
    LANSource lanSource;
    std::vector<Host> lanViewers;
};

}  // namespace vyra
