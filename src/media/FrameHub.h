// The frame hub: holds the latest frame of every camera (16 frame slots) and
// is where every frame passes. Capture paths hand frames in; the hub stores
// them, tells the preferences window when the selected camera has a new one,
// runs motion detection when it is due, names motion events, makes the
// watch-alert images, and queues frames for the event recorder through the
// live-state table. Viewer sessions take frames out scaled to the size they
// asked for; the preferences window takes preview images.
//
// Threads: frames come in on each camera's capture thread (local capture,
// RTSP, or the network thread for MJPEG), placeholder frames from the
// watchdog or the reader, ClearAll from the main thread; viewers read on
// their camera's network thread, previews on the main thread. Thread-safe:
// each slot has its own recursive lock. Lock order: a slot lock, then the
// live-state lock, then the settings lock; the hub never takes a slot lock
// while holding either of the others. JPEG decoding, scaling, encoding and
// the watch-alert hand-off run outside the slot lock; notifications are
// posted on the main queue and never waited for.
//
// A camera index outside 0..15 stores nothing and reads as an empty slot.
#pragma once

#include <cstdint>
#include <string>

#include "core/ByteBuffer.h"
#include "media/PixelBuffer.h"
#include "media/WatchAlertSink.h"

namespace vyra {
class Clock;
}

namespace vyra::FrameHub {

inline constexpr int kCameraCount = 16;
// Watch-alert images of one motion event, at most.
inline constexpr int32_t kMaxWatchAlertImages = 10;
// Watch-alert images are this wide (their height keeps the frame's aspect);
// their thumbnails are squares of kWatchAlertThumbSide.
inline constexpr float kWatchAlertWidth = 312.0f;
inline constexpr float kWatchAlertThumbSide = 52.0f;
inline constexpr float kWatchAlertCompression = 0.5f;
// JPEG quality of previews and of raw frames made into watch-alert images.
inline constexpr int kJpegQuality = 50;
// Viewer frames keep at most this many lines ("HighRes" on / off) before
// the request's shift.
inline constexpr int kHighResLines = 640;
inline constexpr int kNormalLines = 320;
// strftime format of motion event names; image names add ".%03u" milliseconds.
inline constexpr char kEventNameFormat[] = "%Y-%m-%d_%H.%M.%S";

// The clock every time of the hub is taken from (detector runs, event and
// image names); nullptr restores the system clock. Every detector starts
// afresh on it, as if just constructed. The clock must outlive its use.
void SetClockForTesting(const Clock* clock);

// Where watch-alert images go; nullptr (the start) uploads nothing. The sink
// must stay alive until it is replaced and no capture runs.
void SetWatchAlertSink(WatchAlertSink* sink);

// The slot locks exist from the start and are never replaced, so this only
// clears every slot (called once by the main preferences view at start-up).
void CreateLocks();
// For each slot in index order, under its lock: both frames emptied, frame
// counter 0, watch-alert image count 0; detectors and event names stay.
// Called when the user starts the cameras.
void ClearAll();

// A raw frame of a local or RTSP camera. It becomes the latest frame (the
// latest JPEG stays) and is counted; then the preview is told, motion
// detection runs when due, a run that found motion makes a watch-alert
// image and an alert raises the motion notification, and the recorder gets
// the frame when it wants one (forced after motion). An empty frame is
// dropped.
void OnVideoFrame(int index, PixelBuffer frame);
// A JPEG frame of an MJPEG camera, or the offline placeholder. It becomes
// the latest JPEG (the latest raw frame is emptied) and is counted, and the
// preview is told. The JPEG is decoded only when detection is due or the
// recorder wants a frame; a frame that does not decode, and the offline
// placeholder, go no further: no detection, no recorder sample. Empty bytes
// are dropped.
void OnJpegFrame(int index, ByteBuffer jpeg);

// Posts "kReceivedVideoFrameNotification" for the index on the main queue.
void PostVideoFrameNotification(int index);
// "DetectMotion" is on for the camera and its detector last ran at least
// "MotionDetectionWait" ms ago.
bool IsMotionDetectionDue(int index);
// One detector run on the frame's luma under the slot lock; reports the
// result to the live-state table (motion for 1 and 2) and, on an alert (2),
// starts a new motion event named after the local time now with no
// watch-alert images yet. 0 without a run for an empty frame or one whose
// planes are too short for the detector.
int32_t DetectMotion(int index, const PixelBuffer& frame);
// After a run that found motion: with "NotifyOnMotion" and
// "SendAppleWatchAlerts" on and fewer than kMaxWatchAlertImages counted for
// the event, counts one more and, when the event has a name, hands the
// encrypted image (kWatchAlertWidth wide) and its thumbnail to the sink.
// Returns the event name; empty when no image was counted or the event has
// no name yet.
std::string MakeWatchAlertImage(int index);

// Copies of the latest raw frame and the latest JPEG; empty when none.
PixelBuffer LatestFrame(int index);
ByteBuffer LatestJpeg(int index);

// The latest frame for a viewer that saw frame counter lastSeenCounter:
// empty when the counter has not moved since; otherwise lastSeenCounter
// takes the counter (also when the result is empty) and the frame (the raw
// one, else the decoded JPEG) is scaled down to target lines when it is
// taller, its width following the aspect rounded down to even. target is
// (640 with "HighRes" on, else 320) >> shift with the lowest bit cleared;
// shift is 0 (full size) or 1 (half size); anything else gives an empty
// image and leaves lastSeenCounter as it was.
PixelBuffer FrameForViewer(int index, int32_t& lastSeenCounter, int shift);

// The latest raw frame as a JPEG of quality kJpegQuality, else the latest
// JPEG; empty when the slot has neither.
ByteBuffer PreviewImage(int index);

}  // namespace vyra::FrameHub
