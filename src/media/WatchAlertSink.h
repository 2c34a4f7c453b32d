// Where the frame hub hands its watch-alert images: the uploader for the
// companion watch app implements it (in cloud), so the hub needs no HTTP.
// With no sink installed nothing is uploaded. The hub calls the sink on the
// capture thread that ran motion detection (for MJPEG cameras the network
// thread), from several cameras at once and outside every lock of the core;
// an implementation copies what it needs and returns at once. Nothing comes
// back: the upload is fire-and-forget.
#pragma once

#include <string>

#include "core/ByteBuffer.h"

namespace vyra {

class WatchAlertSink {
public:
    virtual ~WatchAlertSink() = default;

    // One alert image and its thumbnail, both JPEGs encrypted with the
    // camera's derived session key (sequence 0). accountHash is the
    // lower-case hex of the camera's account hash, cameraHash its camera
    // hash, cameraName its "Description", alertName the motion event name
    // and imageName the image's own time name ("%Y-%m-%d_%H.%M.%S.mmm").
    virtual void uploadAppleWatchMotionEventImage(const ByteBuffer& image, const ByteBuffer& thumb,
                                                  const std::string& accountHash,
                                                  const std::string& cameraHash,
                                                  const std::string& cameraName,
                                                  const std::string& alertName,
                                                  const std::string& imageName) = 0;
};

}  // namespace vyra
