// The LAN discovery socket as camera 0's connection manager drives it: it
// answers viewers' LAN pings for every camera of this machine. The manager
// polls it every turn and listens again whenever it is not valid. Used only
// on camera 0's network thread.
#pragma once

#include "net/PollSet.h"

namespace vyra {

class LanDiscoverySocket {
public:
    static constexpr int kLanPort = 12999;

    virtual ~LanDiscoverySocket() = default;

    virtual bool IsValid() const = 0;
    // One poll that does not wait (the turn's wait is the manager's); > 0
    // when anything was read or written.
    virtual int Process() = 0;
    // What ends the manager's wait for this socket.
    virtual void AddWaitDescriptors(PollSet&) const {}
    // Binds the discovery port; false when that failed.
    virtual bool Listen(int port) = 0;
};

}  // namespace vyra
