// The frame hub's record of one camera: its latest frame (raw for local and
// RTSP cameras, JPEG for MJPEG cameras and the offline placeholder), the
// frame counter viewers compare against, the camera's motion detector and
// the current motion event with its count of watch-alert images.
//
// A plain record owned by the frame hub; every field is read and written
// under its own recursive lock. The frames are held as shared immutable
// buffers, so storing one and taking one out for a viewer costs a pointer
// copy under the lock, and the pixels are read after the lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/ByteBuffer.h"
#include "media/MotionDetector.h"
#include "media/PixelBuffer.h"
#include "media/ViewerPictures.h"
#include "platform/Clock.h"

namespace vyra {

struct FrameSlot {
    // The detector takes its times from clock, which must outlive the slot.
    explicit FrameSlot(const Clock& clock);
    FrameSlot(const FrameSlot&) = delete;
    FrameSlot& operator=(const FrameSlot&) = delete;

    // What a start of the cameras clears: both frames, the frame counter and
    // the watch-alert image count. The detector and the event name stay.
    // REQUIRES: lock held.
    void Clear();
    // The detector as just constructed on clock (tests that change clocks).
    // REQUIRES: lock held.
    void RestartDetector(const Clock& clock);
    // Counts one stored frame; the counter wraps to 1, never to 0, which
    // stands for "no frame since the last clear".
    // REQUIRES: lock held.
    void CountFrame();

    std::recursive_mutex lock;
    std::shared_ptr<const PixelBuffer> latestFrame;  // null or non-empty
    std::shared_ptr<const ByteBuffer> latestJpeg;    // null or non-empty
    int32_t frameCounter = 0;
    std::optional<MotionDetector> detector;  // always engaged
    // Local start time of the current motion event, "%Y-%m-%d_%H.%M.%S";
    // empty until the first alert of the process.
    std::string motionEventName;
    int32_t watchAlertImageCount = 0;
    // What the viewers were given of the frame of frameCounter.
    ViewerPictures viewerPictures;
};

}  // namespace vyra
