// Makes a camera's CaptureSource from its settings. The standard kinds are
// registered at construction: a local device for "Type" 0, an RTSP session
// for "Type" 1 with "MJPEGType" 2. Every other camera gets none (an HTTP
// camera is read on its network thread). A program may register further
// kinds in front (the test node's generated picture); the first maker that
// returns a source wins.
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/CaptureSource.h"
#include "core/CameraSettings.h"

namespace vyra {

class CaptureDeviceCatalog;
class Clock;
class MainQueue;

class CaptureSourceFactory {
public:
    // Returns null when the camera is not of its kind.
    using Maker =
        std::function<std::unique_ptr<CaptureSource>(int cameraIndex, const CameraSettings&)>;

    // The catalogue, queue and clock must outlive the factory and its sources.
    CaptureSourceFactory(const CaptureDeviceCatalog& catalog, MainQueue& mainQueue,
                         const Clock& clock);

    // Tried before every kind registered earlier.
    void RegisterInFront(Maker maker);

    // Null for a camera no kind takes.
    std::unique_ptr<CaptureSource> Make(int cameraIndex, const CameraSettings& settings) const;

private:
    std::vector<Maker> m_makers;  // in the order they are tried
};

}  // namespace vyra
