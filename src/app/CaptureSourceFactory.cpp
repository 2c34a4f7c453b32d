/*
 * Turns a camera's settings into its capture object by asking a list of makers in turn and keeping
 * the first non-null answer. The two standard makers installed at construction accept disjoint
 * settings, so their order between themselves does not matter; a maker put in front can take a
 * camera away from them.
 */
#include "app/CaptureSourceFactory.h"

#include "app/LocalCaptureSource.h"
#include "app/RtspCaptureSource.h"

namespace vyra {

CaptureSourceFactory::CaptureSourceFactory(const CaptureDeviceCatalog& catalog,
                                           MainQueue& mainQueue, const Clock& clock) {
    m_makers.push_back([&catalog, &clock](int index, const CameraSettings& settings) {
        return settings.type == 0 ? std::make_unique<LocalCaptureSource>(index, catalog, clock)
                                  : nullptr;
    });
    m_makers.push_back([&mainQueue, &clock](int index, const CameraSettings& settings) {
        return settings.type == 1 && settings.mjpegType == 2
                   ? std::make_unique<RtspCaptureSource>(index, mainQueue, clock)
                   : nullptr;
    });
}

void CaptureSourceFactory::RegisterInFront(Maker maker) {
    m_makers.insert(m_makers.begin(), std::move(maker));
}

std::unique_ptr<CaptureSource> CaptureSourceFactory::Make(int cameraIndex,
                                                          const CameraSettings& settings) const {
    // For type 1 with mjpegType 0 both standard makers decline, and the loop falls through to
    // null.
    for (const Maker& maker : m_makers) {
        if (std::unique_ptr<CaptureSource> source = maker(cameraIndex, settings))
            return source;
    }
    return nullptr;
}

}  // namespace vyra
