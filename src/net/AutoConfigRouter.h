// Asks the home router to forward one port of this machine from the
// internet, same number outside and inside: first through a UPnP Internet
// Gateway Device (miniupnpc), then, when UPnP does not work, through NAT-PMP
// (libnatpmp). The outcome is a result code for the caller's port search and
// a status text in the live-state table (the router text for UDP, the
// public-proxy text for TCP), followed by one notification per call.
//
// One object serves one port search or one renewal; it blocks its caller
// while it waits for the router (discovery at construction, about 3 s at
// most per NAT-PMP exchange): the router worker of the main socket or of
// the relay listener. Not shared between threads.
#pragma once

#include <string>

#include "net/RouterMapper.h"
#include "platform/Clock.h"

struct UPNPDev;

namespace vyra {

class AutoConfigRouter final : public RouterMapper {
public:
    // AddPortRoute results beyond RouterMapper's.
    static constexpr int kPortTaken = 3;
    // AddUPnPPortMapping / AddNATPMPPortMapping results.
    static constexpr int kStepMapped = 0;
    static constexpr int kStepFailed = 1;
    static constexpr int kStepDoubleNat = 2;
    static constexpr int kStepConflict = 3;

    static constexpr int kDiscoveryDelayMs = 1000;
    // A NAT-PMP answer is waited for at most this long after its request.
    static constexpr int kNatPmpWaitMs = 1001;
    static constexpr int kNatPmpProbeLifetime = 5;
    static constexpr int kNatPmpLifetime = 3600;
    // Router-supplied text kept in a status at most.
    static constexpr size_t kMaxRouterText = 64;

    // Runs the UPnP discovery. clock times the NAT-PMP waits.
    explicit AutoConfigRouter(Clock& clock = Clock::System(),
                              int discoveryDelayMs = kDiscoveryDelayMs);
    ~AutoConfigRouter() override;
    AutoConfigRouter(const AutoConfigRouter&) = delete;
    AutoConfigRouter& operator=(const AutoConfigRouter&) = delete;

    int AddUDPPortRoute(int port) override { return AddPortRoute(port, false); }
    int AddTCPPortRoute(int port) override { return AddPortRoute(port, true); }
    // 0 mapped, 2 double NAT, 3 port taken, 33 neither protocol mapped it;
    // writes the status text and posts the notification of the protocol.
    int AddPortRoute(int port, bool tcp);

    int AddUPnPPortMapping(int port, bool tcp);
    int AddNATPMPPortMapping(int port, bool tcp);

    // "192.168.", "10.", or "172." followed by 16..31 and a dot.
    static bool IsPrivateAddress(const char* dotted);
    // Router-supplied text as plain printable ASCII, cut to kMaxRouterText.
    static std::string PlainText(const char* text);

private:
    void SetStatus(bool tcp, const std::string& text);
    // Appends under the live-state lock, so concurrent appenders never lose
    // each other's text.
    void AppendStatus(bool tcp, const std::string& text);

    Clock& m_clock;
    UPNPDev* m_devices = nullptr;
};

}  // namespace vyra
