// A catalogue of given device records, in the given order: what tests (and
// the test node) put in place of the machine's devices. The default of each
// type is the first listed device of that type unless one is named.
// Immutable after construction; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDeviceCatalog.h"

namespace vyra {

class FixedCaptureDeviceCatalog final : public CaptureDeviceCatalog {
public:
    explicit FixedCaptureDeviceCatalog(std::vector<CaptureDevice> devices = {},
                                       std::vector<std::string> defaultIDs = {});

    std::vector<CaptureDevice> Devices() const override;
    // The first device of the type whose ID is among the default IDs, else
    // the first of the type.
    std::optional<CaptureDevice> DefaultDevice(CaptureDevice::MediaType type) const override;

private:
    const std::vector<CaptureDevice> m_devices;
    const std::vector<std::string> m_defaultIDs;
};

}  // namespace vyra
