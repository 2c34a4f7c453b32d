// What the camera's network thread asks of the home router: map a UDP port
// (the main socket) or a TCP port (the relay listener) of this machine to
// the same outside port. The router auto-configuration
// implements it; until a router is configured, NetworkParts hands out one
// that reports no router. A mapper serves one port search or renewal, on
// the router worker that made it.
#pragma once

namespace vyra {

class RouterMapper {
public:
    // Results of AddUDPPortRoute. Any other value: this port could not be
    // mapped, another may be.
    static constexpr int kMapped = 0;
    static constexpr int kDoubleNat = 2;  // the router is behind another NAT
    static constexpr int kNoRouter = 33;  // neither UPnP nor NAT-PMP answered

    virtual ~RouterMapper() = default;
    // Both may block for the router's answers.
    virtual int AddUDPPortRoute(int port) = 0;
    virtual int AddTCPPortRoute(int port) = 0;
};

}  // namespace vyra
