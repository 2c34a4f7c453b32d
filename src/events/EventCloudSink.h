// Where the event recorder hands its cloud work: motion images of an event,
// the finished video of a kept event, and the purge of a discarded one. The
// cloud upload manager implements it (in cloud), so the recorder needs no
// HTTP. With no sink installed nothing is uploaded. Called on the cameras'
// network threads, several at once; an implementation copies what it needs
// and returns at once.
#pragma once

#include <string>

#include "core/ByteBuffer.h"
#include "media/PixelBuffer.h"

namespace vyra {

class EventCloudSink {
public:
    virtual ~EventCloudSink() = default;

    // One video frame that carried motion. eventName is the cloud event
    // name (no milliseconds), imageName the image's own time name.
    virtual void UploadCloudEventImage(const PixelBuffer& frame, const std::string& cameraHash,
                                       const std::string& cameraName, const std::string& eventName,
                                       const std::string& imageName, const std::string& email,
                                       const std::string& password, int cameraIndex) = 0;
    // The finished WebM of a kept event, its thumbnail JPEG and serialised
    // index.
    virtual void UploadCloudEventVideo(const std::string& webmPath, const ByteBuffer& thumbnail,
                                       const ByteBuffer& ped, const std::string& cameraHash,
                                       const std::string& cameraName, const std::string& eventName,
                                       int seconds, bool deleteImages, const std::string& email,
                                       const std::string& password, int cameraIndex) = 0;
    // The images of an event that was not kept.
    virtual void PurgeCloudEvent(const std::string& cameraHash, const std::string& eventName,
                                 const std::string& email, const std::string& password,
                                 int cameraIndex) = 0;
};

// The process-wide sink; null uninstalls. The sink must outlive the
// cameras' network threads.
void SetEventCloudSink(EventCloudSink* sink);
EventCloudSink* GetEventCloudSink();

}  // namespace vyra
