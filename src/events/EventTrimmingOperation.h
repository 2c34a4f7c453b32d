// One trim of a camera's events folder: the newest finished events (".webm")
// are kept while their sizes add up to at most the camera's
// "MotionEventsFolderLimit"; the first event that would cross it and every
// older event are deleted. Block files of the live event, other files,
// sub-folders and symbolic links are never counted or deleted, and links are
// never followed.
// Threads: made on any thread; Main runs on an OperationQueue worker. It takes
// a settings copy (the settings lock) but no other core lock, so its disk work
// never stalls another thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Operation.h"

namespace vyra {

class EventTrimmingOperation final : public Operation {
public:
    explicit EventTrimmingOperation(int cameraIndex);

    int CameraIndex() const { return m_cameraIndex; }

protected:
    void Main() override;

private:
    const int m_cameraIndex;
};

}  // namespace vyra
