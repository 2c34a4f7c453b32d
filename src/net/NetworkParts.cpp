#include "net/NetworkParts.h"

#include "events/EventRecorder.h"
#include "net/AutoConfigRouter.h"
#include "net/ClientConnection.h"
#include "net/LANSocket.h"
#include "net/LanDiscoverySocket.h"
#include "net/ListeningSocket.h"
#include "net/MacConnection.h"
#include "net/MacConnectionManager.h"
#include "net/RelayListener.h"
#include "net/RouterMapper.h"

namespace vyra {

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
    return std::make_unique<AutoConfigRouter>(GetClock());
}

std::unique_ptr<RelayListener> NetworkParts::CreateRelayListener() {
    return std::make_unique<ListeningSocket>(GetClock());
}

std::unique_ptr<LanDiscoverySocket> NetworkParts::CreateLanSocket() {
    return std::make_unique<LANSocket>(nullptr, GetClock());
}

NameResolver::ResolveFunction NetworkParts::HostResolver() {
    return NameResolver::ResolveWithSystem;
}

void NetworkParts::IdleSleep() {}

}  // namespace vyra
