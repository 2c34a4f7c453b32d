// The test node's network parts: the standard ones, except that each
// camera's connection manager, once built, reports the port its main socket
// bound. CreateManager runs on the cameras' network threads; Port and the
// callback's consumers may be on any thread (the port map is locked, and the
// callback runs outside the lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "net/NetworkParts.h"

namespace vyra::test {

class PortRecordingParts : public NetworkParts {
public:
    // Called on the camera's network thread after the port was stored; it
    // must not block (post to the main queue instead).
    using PortCallback = std::function<void(int cameraIndex, uint16_t port)>;

    explicit PortRecordingParts(PortCallback onPort);

    std::unique_ptr<MacConnectionManager> CreateManager(int cameraIndex) override;

    // The camera's main-socket port (0 when it bound none); nullopt until
    // its manager was built.
    std::optional<uint16_t> Port(int cameraIndex) const;

private:
    const PortCallback m_onPort;
    mutable std::mutex m_mutex;  // guards m_ports
    std::map<int, uint16_t> m_ports;
};

}  // namespace vyra::test
