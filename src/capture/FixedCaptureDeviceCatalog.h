// A catalogue of given device records, in the given order: what tests (and
// the test node) put in place of the machine's devices. The default of each
// type is the first listed device of that type unless one is named. Tests
// plug devices in and out with Connect and Disconnect, which make the change
// descriptor readable as udev would.
// Safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDeviceCatalog.h"
#include "platform/WakeupEvent.h"

namespace vyra {

class FixedCaptureDeviceCatalog final : public CaptureDeviceCatalog {
public:
    explicit FixedCaptureDeviceCatalog(std::vector<CaptureDevice> devices = {},
                                       std::vector<std::string> defaultIDs = {});

    std::vector<CaptureDevice> Devices() const override;
    // The first device of the type whose ID is among the default IDs, else
    // the first of the type.
    std::optional<CaptureDevice> DefaultDevice(CaptureDevice::MediaType type) const override;

    // Appends the device (replacing one with its ID); removes the device
    // with that ID (false when there is none). Both signal the descriptor.
    void Connect(CaptureDevice device);
    bool Disconnect(const std::string& uniqueID);

    int ChangeDescriptor() const override { return m_changed.Descriptor(); }
    void AcknowledgeChanges() const override { m_changed.Drain(); }

private:
    mutable std::mutex m_mutex;
    std::vector<CaptureDevice> m_devices;
    const std::vector<std::string> m_defaultIDs;
    mutable WakeupEvent m_changed;
};

}  // namespace vyra
