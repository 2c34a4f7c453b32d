#include "capture/CaptureDeviceMonitor.h"

#include <algorithm>
#include <utility>

namespace vyra {
namespace {

bool Lists(const std::vector<CaptureDevice>& devices, const std::string& uniqueID) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const CaptureDevice& device) { return device.uniqueID == uniqueID; });
}

}  // namespace

CaptureDeviceMonitor::CaptureDeviceMonitor(const CaptureDeviceCatalog& catalog)
    : m_catalog(catalog), m_devices(catalog.Devices()) {}

std::vector<CaptureDeviceMonitor::Change> CaptureDeviceMonitor::TakeChanges() {
    m_catalog.AcknowledgeChanges();
    std::vector<CaptureDevice> now = m_catalog.Devices();
    std::vector<Change> changes;
    for (const CaptureDevice& device : m_devices) {
        if (!Lists(now, device.uniqueID))
            changes.push_back({false, device});
    }
    for (const CaptureDevice& device : now) {
        if (!Lists(m_devices, device.uniqueID))
            changes.push_back({true, device});
    }
    m_devices = std::move(now);
    return changes;
}

Notification CaptureDeviceMonitor::ChangeNotification(const Change& change) {
    Notification notification;
    notification.name = change.connected ? kCaptureDeviceWasConnectedNotification
                                         : kCaptureDeviceWasDisconnectedNotification;
    notification.userInfo[kCaptureDeviceUniqueIDKey] = change.device.uniqueID;
    notification.userInfo[kCaptureDeviceVideoAvailableKey] = change.device.videoAvailable();
    notification.userInfo[kCaptureDeviceAudioAvailableKey] = change.device.audioAvailable();
    return notification;
}

}  // namespace vyra
