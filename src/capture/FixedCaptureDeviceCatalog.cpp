#include "capture/FixedCaptureDeviceCatalog.h"

#include <algorithm>
#include <utility>

namespace vyra {

FixedCaptureDeviceCatalog::FixedCaptureDeviceCatalog(std::vector<CaptureDevice> devices,
                                                     std::vector<std::string> defaultIDs)
    : m_devices(std::move(devices)), m_defaultIDs(std::move(defaultIDs)) {}

std::vector<CaptureDevice> FixedCaptureDeviceCatalog::Devices() const {
    std::lock_guard lock(m_mutex);
    return m_devices;
}

void FixedCaptureDeviceCatalog::Connect(CaptureDevice device) {
    {
        std::lock_guard lock(m_mutex);
        auto same = std::find_if(m_devices.begin(), m_devices.end(), [&](const CaptureDevice& d) {
            return d.uniqueID == device.uniqueID;
        });
        if (same != m_devices.end())
            *same = std::move(device);
        else
            m_devices.push_back(std::move(device));
    }
    m_changed.Signal();
}

bool FixedCaptureDeviceCatalog::Disconnect(const std::string& uniqueID) {
    {
        std::lock_guard lock(m_mutex);
        const auto removed =
            std::remove_if(m_devices.begin(), m_devices.end(),
                           [&](const CaptureDevice& d) { return d.uniqueID == uniqueID; });
        if (removed == m_devices.end())
            return false;
        m_devices.erase(removed, m_devices.end());
    }
    m_changed.Signal();
    return true;
}

std::optional<CaptureDevice> FixedCaptureDeviceCatalog::DefaultDevice(
    CaptureDevice::MediaType type) const {
    for (const CaptureDevice& device : Devices()) {
        if (device.mediaType == type && std::find(m_defaultIDs.begin(), m_defaultIDs.end(),
                                                  device.uniqueID) != m_defaultIDs.end())
            return device;
    }
    return CaptureDeviceCatalog::DefaultDevice(type);
}

}  // namespace vyra
