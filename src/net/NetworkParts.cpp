#include "net/NetworkParts.h"

#include <thread>

#include "events/EventRecorder.h"
#include "net/ClientConnection.h"
#include "net/LanDiscoverySocket.h"
#include "net/MacConnection.h"
#include "net/MacConnectionManager.h"
#include "net/RelayListener.h"
#include "net/RouterMapper.h"

namespace vyra {

namespace {

// No router configuration in this build: every search stops at once.
class AbsentRouter final : public RouterMapper {
public:
    int AddUDPPortRoute(int) override { return kNoRouter; }
};

}  // namespace

std::unique_ptr<MacConnectionManager> NetworkParts::CreateManager(int cameraIndex) {
    return std::make_unique<MacConnectionManager>(cameraIndex, *this);
}

std::unique_ptr<CameraRecorder> NetworkParts::CreateRecorder(int cameraIndex) {
    return std::make_unique<EventRecorder>(cameraIndex, GetClock());
}

std::unique_ptr<ClientConnection> NetworkParts::CreateSession(USocket* socket,
                                                              MacConnectionManager& manager,
                                                              int liveAudioSampleRate) {
    return std::make_unique<MacConnection>(socket, &manager, liveAudioSampleRate);
}

std::unique_ptr<RouterMapper> NetworkParts::CreateRouter() {
    return std::make_unique<AbsentRouter>();
}

std::unique_ptr<RelayListener> NetworkParts::CreateRelayListener() {
    return nullptr;
}

std::unique_ptr<LanDiscoverySocket> NetworkParts::CreateLanSocket() {
    return nullptr;
}

NameResolver::ResolveFunction NetworkParts::HostResolver() {
    return NameResolver::ResolveWithSystem;
}

void NetworkParts::IdleSleep() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace vyra
