// Reports once at launch which IP versions the configured DNS servers use:
// the first three nameservers of resolv.conf decide an IPv4 and an IPv6 flag,
// sent as the "IP Version Availability" analytics event. Reads a file: call
// it from the main thread at launch, never from a network thread.
#pragma once

#include <optional>
#include <string>

namespace vyra {

class IPUtil {
public:
    IPUtil() = delete;

    struct Availability {
        bool ipv4 = false;
        bool ipv6 = false;
        bool operator==(const Availability&) const = default;
    };

    static constexpr const char* kResolvConfPath = "/etc/resolv.conf";

    // Reads kResolvConfPath, reports status and the two flags to PXAnalytics
    // and returns the flags. An unreadable file reports nothing (nullopt).
    static std::optional<Availability> checkIPVersionAvailabilityWithReachabilityNetworkStatus(
        int status);
    // The same with another resolv.conf, for tests.
    static std::optional<Availability> checkIPVersionAvailabilityWithReachabilityNetworkStatus(
        int status, const std::string& resolvConfPath);

    // The flags of resolv.conf text: the first three "nameserver" entries that
    // hold an IPv4 or IPv6 literal, as the system resolver takes them.
    static Availability ParseResolvConf(const std::string& text);
};

}  // namespace vyra
