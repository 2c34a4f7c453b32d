// The live-state table: the one place where capture threads, the preferences
// window and the per-camera network threads hand each other live state. It
// holds one CameraStatus per camera index 0..15 plus the selected camera and
// the router and public-proxy status texts.
//
// Thread-safe: every operation holds the bridge's recursive live-state lock
// (CameraStatusBridge::Mutex()) from its first to its last access of table
// data, so a Take hands a whole queue over in one step. Lock order: a frame
// slot lock may be held when calling in; camera settings are copied before
// the lock is taken (only DisableNotify saves settings under it). Nothing here
// waits for the main thread, the disk, the network or an audio device:
// notifications go through the bridge's posters onto the main queue.
//
// An index outside 0..15 reads as an empty record and writes nothing, since
// the stored camera list itself is not capped.
//
// Times are timevals on the table's monotonic clock (CurrentTime); compare
// them with CurrentTime, never with gettimeofday.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/Host.h"
#include "core/LANSource.h"
#include "media/AudioSample.h"
#include "media/MediaSample.h"
#include "media/PixelBuffer.h"

namespace vyra {
class Clock;
}

namespace vyra::CameraStatusTable {

inline constexpr int kCameraCount = 16;

// Queues are emptied every turn of the camera's network thread; these caps
// only keep a stalled or absent consumer (or a LAN flood) from growing them
// without end. Over a cap the oldest element is dropped. The recorder's cap
// outlasts the longest stall of its thread (an event being finalised, a
// router mapping) by far, so recordings lose nothing.
inline constexpr size_t kMaxLiveAudio = 256;
inline constexpr size_t kMaxRecorderSamples = 8192;
inline constexpr size_t kMaxLanViewers = 64;

// Recorder frames keep at most this many lines ("HighRes" on / off).
inline constexpr int kHighResLines = 640;
inline constexpr int kNormalLines = 320;
// Least spacing of recorder frames that are not forced.
inline constexpr int64_t kVideoSampleSpacingMs = 200;

// The clock every time of the table is taken from; nullptr restores the
// system clock. The clock must outlive its use.
void SetClockForTesting(const Clock* clock);
// Now on the table's monotonic clock.
timeval CurrentTime();

// Resets the 16 records in one locked step, then makes sure the lock exists
// (it is never replaced). Called when the user starts the cameras.
void ResetAll();
// Every field to its start value except the motion event name and the cloud
// upload error text; last sound notification = now - 55 s.
void ResetCamera(int index);
// Recording off, trigger times {0, 0}, last queued video = now - 60 s,
// recorder queue emptied.
void ResetRecording(int index);

void SetViewerCount(int index, int32_t count);

// Audio intake of every capture path (mono float). Runs sound detection when
// "DetectSound" is on, gives the sample the camera's next sequence number
// (also in the caller's sample), queues it for the viewers and, while
// recording, for the recorder. The rvalue form moves the sample in.
void PushAudioSample(int index, AudioSample& sample);
void PushAudioSample(int index, AudioSample&& sample);
std::vector<AudioSample> TakeLiveAudio(int index);
// Sets the sequence number the next pushed sample gets (wrap tests).
void SetAudioSequenceForTesting(int index, int32_t sequence);

void QueueAudioForRecorder(int index, AudioSample sample);
// Whether the recorder wants the next frame: never while not recording;
// while recording, when forced or 200 ms after the last queued frame.
bool WantsVideoSample(int index, bool force);
// Scales the frame (outside the lock) to at most 640 or 320 lines and queues
// it; last queued video = now.
void QueueVideoForRecorder(int index, PixelBuffer frame, bool motion);
std::vector<MediaSample> TakeRecorderSamples(int index);

// Switching on from off first runs ResetRecording.
void SetRecording(int index, bool on);
// SetRecording with the inverse flag, then manual toggle time = now.
void ToggleRecording(int index);
bool IsRecording(int index);
timeval GetMotionRecordTime(int index);
timeval GetSoundRecordTime(int index);
timeval GetManualRecordTime(int index);

// Motion result of one detector run; may switch recording on
// ("RecordOnMotion") and posts the motion light for the selected camera.
void SetMotionDetected(int index, bool motion);
bool IsMotionDetected(int index);
bool IsSoundDetected(int index);

void SetMotionNotification(int index, const std::string& eventName);
bool TakeMotionNotification(int index);
std::string GetMotionEventName(int index);
bool TakeSoundNotification(int index);

void SetSettingsChanged(int index);
bool TakeSettingsChanged(int index);

// Stored by the bridge, which posts "kReceivedNetworkCameraErrorNotification"
// every time.
void SetNetworkCameraError(int index, const std::string& text);
std::string GetNetworkCameraError(int index);
void PostProbedUrlUpdated(int index);
// kind 0 switches "NotifyOnMotion" off, 1 "NotifyOnSound"; saves settings
// under the live-state lock.
void DisableNotify(int index, int kind);

void SetSelectedCamera(int index);
int GetSelectedCamera();
void SetRouterStatus(const std::string& text);
std::string GetRouterStatus();
void SetPublicProxyStatus(const std::string& text);
std::string GetPublicProxyStatus();
void PostPong();
// "kPTZNotification" with the direction and the camera index.
void PostPTZ(int index, int direction);

// Stores the source with its camera index set to index.
void SetLANSource(int index, LANSource source);
// Copies of the LAN sources whose account hash equals accountHash, in index
// order (compared in constant time).
std::vector<LANSource> FindLANSources(const ByteBuffer& accountHash);
void PushLanViewer(int index, const Host& viewer);
std::vector<Host> TakeLanViewers(int index);

// Stored by the bridge, which posts "CloudUploadErrorNotification" only when
// the text changed.
void SetCloudUploadError(int index, const std::string& text);
std::string GetCloudUploadError(int index);
void ClearCloudUploadErrors();

}  // namespace vyra::CameraStatusTable
