/*
 * Lets the base class build each connection manager, then reads the bound port from its main
 * socket, stores it under the camera's index and passes it to the callback before handing the
 * manager on.
 */
#include "testnode/PortRecordingParts.h"

#include <utility>

#include "net/MacConnectionManager.h"
#include "net/USocket.h"

namespace vyra::test {

PortRecordingParts::PortRecordingParts(PortCallback onPort) : m_onPort(std::move(onPort)) {}

std::unique_ptr<MacConnectionManager> PortRecordingParts::CreateManager(int cameraIndex) {
    std::unique_ptr<MacConnectionManager> manager = NetworkParts::CreateManager(cameraIndex);
    const USocket* socket = manager->GetMainSocket();
    const uint16_t port = socket != nullptr ? socket->GetLocalPort() : 0;
    {
        // The lock ends before the callback runs, so the callback may itself call Port without
        // deadlock.
        std::lock_guard lock(m_mutex);
        m_ports[cameraIndex] = port;
    }
    if (m_onPort)
        m_onPort(cameraIndex, port);
    return manager;
}

std::optional<uint16_t> PortRecordingParts::Port(int cameraIndex) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_ports.find(cameraIndex);
    if (found == m_ports.end())
        return std::nullopt;
    return found->second;
}

}  // namespace vyra::test
