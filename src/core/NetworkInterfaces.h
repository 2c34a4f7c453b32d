// The machine's network interfaces that carry an IPv4 address, from
// getifaddrs, for choosing a socket's local address. Tests replace the list
// with SetNetworkInterfaceProviderForTesting. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyra {

class NetworkInterfaces {
public:
    NetworkInterfaces() = delete;

    // One IPv4 address of one interface; an interface with several IPv4
    // addresses appears once for each, in the system's order.
    struct Entry {
        std::string name;    // "eth0", "lo", ...
        unsigned flags = 0;  // IFF_* flags (IFF_UP, IFF_LOOPBACK, ...)
        uint32_t ipv4 = 0;   // host order
        bool operator==(const Entry&) const = default;
    };
    using Provider = std::function<std::vector<Entry>()>;

    // The interfaces in the system's order; empty when getifaddrs fails.
    static std::vector<Entry> List();
    // Replaces the source of List; an empty provider restores getifaddrs.
    static void SetNetworkInterfaceProviderForTesting(Provider provider);
};

}  // namespace vyra
