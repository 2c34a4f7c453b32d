#include "media/FrameSlot.h"

#include <limits>

namespace vyra {

FrameSlot::FrameSlot(const Clock& clock) {
    detector.emplace(clock);
}

void FrameSlot::Clear() {
    latestFrame.reset();
    latestJpeg.reset();
    frameCounter = 0;
    watchAlertImageCount = 0;
    viewerPictures = ViewerPictures();
}

void FrameSlot::RestartDetector(const Clock& clock) {
    detector.emplace(clock);
}

void FrameSlot::CountFrame() {
    // The limit is tested before adding, because signed overflow is undefined.
    frameCounter = frameCounter == std::numeric_limits<int32_t>::max() ? 1 : frameCounter + 1;
}

}  // namespace vyra
