/*
 * Answers device queries from two lists fixed at construction. A named default wins only when its
 * record also has the requested type; among several matches the record order decides, not the
 * order of the IDs. With no match the base class chooses the default.
 */
#include "capture/FixedCaptureDeviceCatalog.h"

#include <algorithm>
#include <utility>

namespace vyra {

FixedCaptureDeviceCatalog::FixedCaptureDeviceCatalog(std::vector<CaptureDevice> devices,
                                                     std::vector<std::string> defaultIDs)
    : m_devices(std::move(devices)), m_defaultIDs(std::move(defaultIDs)) {}

std::vector<CaptureDevice> FixedCaptureDeviceCatalog::Devices() const {
    return m_devices;
}

std::optional<CaptureDevice> FixedCaptureDeviceCatalog::DefaultDevice(
    CaptureDevice::MediaType type) const {
    for (const CaptureDevice& device : m_devices) {
        if (device.mediaType == type && std::find(m_defaultIDs.begin(), m_defaultIDs.end(),
                                                  device.uniqueID) != m_defaultIDs.end())
            return device;
    }
    return CaptureDeviceCatalog::DefaultDevice(type);
}

}  // namespace vyra
