// Where a camera's network thread gets its parts: the clock, the connection
// manager, the recorder, viewer sessions, router mappers, and camera 0's
// relay listener and LAN discovery socket. The base hands out the real
// parts (a manager, the event recorder, plain sessions, the router
// auto-configuration, the relay listener and the LAN socket); tests derive
// from it to script a router, count sleeps or watch the teardown. One
// instance serves every camera's thread, so the creators must be safe from
// any thread (the base's are) and the parts must outlive the threads.
#pragma once

#include <memory>

#include "core/NameResolver.h"
#include "platform/Clock.h"
#include "platform/ParallelWorkers.h"

namespace vyra {

class CameraRecorder;
class ClientConnection;
class LanDiscoverySocket;
class MacConnectionManager;
class RelayListener;
class RouterMapper;
class USocket;

class NetworkParts {
public:
    explicit NetworkParts(Clock& clock = Clock::System()) : m_clock(clock) {}
    virtual ~NetworkParts() = default;
    NetworkParts(const NetworkParts&) = delete;
    NetworkParts& operator=(const NetworkParts&) = delete;

    Clock& GetClock() const { return m_clock; }

    virtual std::unique_ptr<MacConnectionManager> CreateManager(int cameraIndex);
    virtual std::unique_ptr<CameraRecorder> CreateRecorder(int cameraIndex);
    // A viewer session on socket for manager's camera.
    virtual std::unique_ptr<ClientConnection> CreateSession(USocket* socket,
                                                            MacConnectionManager& manager,
                                                            int liveAudioSampleRate);
    // A fresh mapper for each port search or renewal; called on the
    // router worker.
    virtual std::unique_ptr<RouterMapper> CreateRouter();
    // Camera 0's shared listeners (the relay reads its settings).
    virtual std::unique_ptr<RelayListener> CreateRelayListener();
    virtual std::unique_ptr<LanDiscoverySocket> CreateLanSocket();

    // How rendezvous-server names resolve (off the network thread).
    virtual NameResolver::ResolveFunction HostResolver();

    // Called after a turn in which nothing happened. The real parts do
    // nothing more: the next turn's one poll waits until its deadline or
    // until something arrives.
    virtual void IdleSleep();

    // Where a turn encodes its viewers' pictures together, shared by every
    // camera's thread.
    ParallelWorkers& ImageEncoders() { return m_imageEncoders; }

private:
    // One camera's 8 viewers encode at once; more would only queue.
    static constexpr int kMaxImageEncoders = 7;

    Clock& m_clock;
    ParallelWorkers m_imageEncoders{"vyra-encode", ParallelWorkers::SpareCores(kMaxImageEncoders)};
};

}  // namespace vyra
