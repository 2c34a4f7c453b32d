// The public relay listener as camera 0's connection manager drives it: a
// TCP listener that pairs viewers with relayed sources. The manager ticks it
// and the rendezvous-server ping advertises it while it has no pair. Used
// only on camera 0's network thread.
#pragma once

#include <array>
#include <cstdint>

#include "net/PollSet.h"

namespace vyra {

class RelayListener {
public:
    virtual ~RelayListener() = default;

    // One turn: accept, pair and relay; > 0 when anything happened.
    virtual int Tick() = 0;
    // What ends the manager's wait for the listener and its relays.
    virtual void AddWaitDescriptors(PollSet&) const {}
    virtual bool IsListening() const = 0;
    virtual uint16_t GetPort() const = 0;
    virtual int GetPairCount() const = 0;
    virtual std::array<uint8_t, 20> GetKey() const = 0;
};

}  // namespace vyra
