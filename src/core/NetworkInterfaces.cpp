/*
 * Answers each query afresh, either from a provider installed by a test or by walking the list
 * from getifaddrs; nothing is cached. The mutex guards only the stored provider, which List copies
 * before calling it, so replacing it meanwhile does not disturb a call in progress.
 */
#include "core/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <mutex>
#include <utility>

namespace vyra {

namespace {

std::mutex& ProviderMutex() {
    static std::mutex mutex;
    return mutex;
}

NetworkInterfaces::Provider& TestProvider() {
    static NetworkInterfaces::Provider provider;
    return provider;
}

std::vector<NetworkInterfaces::Entry> SystemList() {
    std::vector<NetworkInterfaces::Entry> entries;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return entries;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // ifa_addr can be null for an interface without an address, so it is tested before the
        // family is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        NetworkInterfaces::Entry entry;
        entry.name = i->ifa_name != nullptr ? i->ifa_name : "";
        entry.flags = i->ifa_flags;
        entry.ipv4 = ntohl(address->sin_addr.s_addr);
        entries.push_back(std::move(entry));
    }
    // The entries own copies of the names, so they stay valid after the list is freed.
    freeifaddrs(list);
    return entries;
}

}  // namespace

std::vector<NetworkInterfaces::Entry> NetworkInterfaces::List() {
    Provider provider;
    {
        const std::lock_guard<std::mutex> lock(ProviderMutex());
        provider = TestProvider();
    }
    // Called outside the lock: a provider may take its time or call List.
    return provider ? provider() : SystemList();
}

void NetworkInterfaces::SetNetworkInterfaceProviderForTesting(Provider provider) {
    const std::lock_guard<std::mutex> lock(ProviderMutex());
    TestProvider() = std::move(provider);
}

}  // namespace vyra
