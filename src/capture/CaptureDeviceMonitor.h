// Turns a catalogue's change descriptor into the devices that came and went:
// it keeps the last listing, and when the descriptor was readable it lists
// afresh and compares by unique ID. Each change becomes a notification named
// kCaptureDeviceWasConnectedNotification or
// kCaptureDeviceWasDisconnectedNotification with the device's ID and whether
// it offers video and audio (for a device that went, as it was last listed).
//
// Threads: one thread at a time (the main thread, which polls the descriptor).
#pragma once

#include <string>
#include <vector>

#include "capture/CaptureDevice.h"
#include "capture/CaptureDeviceCatalog.h"
#include "platform/Notification.h"

namespace vyra {

inline constexpr char kCaptureDeviceWasConnectedNotification[] =
    "CaptureDeviceWasConnectedNotification";
inline constexpr char kCaptureDeviceWasDisconnectedNotification[] =
    "CaptureDeviceWasDisconnectedNotification";
inline constexpr char kCaptureDeviceUniqueIDKey[] = "uniqueID";
inline constexpr char kCaptureDeviceVideoAvailableKey[] = "videoAvailable";
inline constexpr char kCaptureDeviceAudioAvailableKey[] = "audioAvailable";

class CaptureDeviceMonitor {
public:
    struct Change {
        bool connected = false;
        CaptureDevice device;
    };

    // The catalogue must outlive the monitor; its devices now are the baseline.
    explicit CaptureDeviceMonitor(const CaptureDeviceCatalog& catalog);

    // The catalogue's change descriptor (-1: it cannot tell).
    int Descriptor() const { return m_catalog.ChangeDescriptor(); }
    // Acknowledges the descriptor and lists afresh: the devices that went
    // (in the old order), then those that came (in the new order).
    std::vector<Change> TakeChanges();

    static Notification ChangeNotification(const Change& change);

private:
    const CaptureDeviceCatalog& m_catalog;
    std::vector<CaptureDevice> m_devices;
};

}  // namespace vyra
