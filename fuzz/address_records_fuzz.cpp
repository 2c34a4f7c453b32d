// The 8-byte address, 16-byte host and 29-byte relay entry readers on
// arbitrary bytes and arbitrary available lengths: short input is refused,
// whatever is read writes back as the same bytes (less the ignored and
// normalised ones), and the comparisons keep their laws.
//
// Input: three length bytes (the available lengths handed to the three
// readers, capped by the payload), then the payload.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Host.h"
#include "core/NetAddress.h"
#include "core/ProxyEntry.h"

namespace {

using vyra::Host;
using vyra::NetAddress;
using vyra::ProxyEntry;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Exactly available bytes on the heap, so a read past them shows under ASan.
std::vector<uint8_t> Exact(const uint8_t* data, size_t available) {
    return std::vector<uint8_t>(data, data + available);
}

// The 8-byte record as it reads back: bytes 4 and 5 are ignored.
void ExpectAddressRecord(const uint8_t* written, const uint8_t* read) {
    Check(std::memcmp(written, read, 4) == 0);
    Check(written[4] == 0 && written[5] == 0);
    Check(written[6] == read[6] && written[7] == read[7]);
}

void CheckAddress(const NetAddress& address, const uint8_t* in) {
    // The IPv6 half is the NAT64 form of what was read.
    const sockaddr_in6 v6 = address.GetIPv6SockAddr();
    static constexpr uint8_t kPrefix[12] = {0, 0x64, 0xff, 0x9b};
    Check(std::memcmp(v6.sin6_addr.s6_addr, kPrefix, 12) == 0);
    Check(std::memcmp(v6.sin6_addr.s6_addr + 12, in, 4) == 0);
    Check(v6.sin6_port == address.GetIPv4SockAddr().sin_port);
    Check(!address.IsEmpty());
    Check(address.Equals(address) && !address.Less(address));
    Check(address.GetPort() == ((in[6] << 8) | in[7]));

    uint8_t out[NetAddress::kWireSize];
    Check(address.Write(out) == NetAddress::kWireSize);
    ExpectAddressRecord(out, in);
    NetAddress again;
    Check(again.Read(out, sizeof out) == NetAddress::kWireSize);
    Check(again.Equals(address) && address.Equals(again));
    Check(again.ToString() == address.ToString());
}

void FuzzNetAddress(const uint8_t* data, size_t available) {
    const std::vector<uint8_t> in = Exact(data, available);
    NetAddress address(0x0A000001u, 80);
    const int read = address.Read(in.data(), in.size());
    if (available < static_cast<size_t>(NetAddress::kWireSize)) {
        Check(read == 0 && address.IsEmpty());
        return;
    }
    Check(read == NetAddress::kWireSize);
    CheckAddress(address, in.data());
}

void FuzzHost(const uint8_t* data, size_t available) {
    const std::vector<uint8_t> in = Exact(data, available);
    Host host(3, NetAddress(0x0A000001u, 80));
    const int read = host.Read(in.data(), in.size());
    Check(host.GetNpatType() == 3 && !host.IsInternal());
    if (available < static_cast<size_t>(Host::kWireSize)) {
        Check(read == 0 && host.IsEmpty());
        return;
    }
    Check(read == Host::kWireSize);
    CheckAddress(host.GetPublicAddress(), in.data());
    CheckAddress(host.GetPrivateAddress(), in.data() + 8);

    uint8_t out[Host::kWireSize];
    Check(host.Write(out) == Host::kWireSize);
    ExpectAddressRecord(out, in.data());
    ExpectAddressRecord(out + 8, in.data() + 8);
    Check(host.Matches(host, true) && !host.Less(host));
    Check(!host.IsEmpty());  // a read address always carries its NAT64 half
}

// Two hosts from one payload: the order is strict and weak, and a match that
// was followed holds afterwards.
void FuzzHostPair(const uint8_t* data, size_t size) {
    if (size < 2 * static_cast<size_t>(Host::kWireSize) + 1)
        return;
    Host a;
    Host b;
    a.Read(data, Host::kWireSize);
    b.Read(data + Host::kWireSize, Host::kWireSize);
    if (data[2 * Host::kWireSize] & 1)
        a.SetInternal(b);
    Check(!(a.Less(b) && b.Less(a)));

    uint8_t before[Host::kWireSize];
    uint8_t after[Host::kWireSize];
    a.Write(before);
    const bool matches = a.Matches(b, true);
    a.Write(after);
    Check(std::memcmp(before, after, sizeof before) == 0);

    const bool internal = a.IsInternal();
    Check(a.Matches(b, false) == matches);
    Check(a.IsInternal() == internal);
    if (matches) {
        Check(a.Matches(b, true));
    } else {
        a.Write(after);
        Check(std::memcmp(before, after, sizeof before) == 0);
    }
}

void FuzzProxyEntry(const uint8_t* data, size_t available) {
    const std::vector<uint8_t> in = Exact(data, available);
    ProxyEntry entry;
    const int read = entry.Read(in.data(), in.size());
    if (available < static_cast<size_t>(ProxyEntry::kWireSize)) {
        Check(read == 0 && entry.GetAddress().IsEmpty() && !entry.IsPrivate());
        Check(entry.GetKey().Length() == ProxyEntry::kKeyLength);
        return;
    }
    Check(read == ProxyEntry::kWireSize);
    Check(entry.IsPrivate() == (in[8] != 0));
    CheckAddress(entry.GetAddress(), in.data());

    uint8_t out[ProxyEntry::kWireSize];
    Check(entry.Write(out) == ProxyEntry::kWireSize);
    ExpectAddressRecord(out, in.data());
    Check(out[8] == (in[8] != 0 ? 1 : 0));
    Check(std::memcmp(out + 9, in.data() + 9, ProxyEntry::kKeyLength) == 0);

    ProxyEntry again;
    Check(again.Read(out, sizeof out) == ProxyEntry::kWireSize);
    uint8_t twice[ProxyEntry::kWireSize];
    again.Write(twice);
    Check(std::memcmp(out, twice, sizeof out) == 0);  // lossless from here on
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t* payload = data + 3;
    const size_t length = size - 3;
    auto capped = [length](uint8_t claimed) { return claimed < length ? claimed : length; };
    FuzzNetAddress(payload, capped(data[0]));
    FuzzHost(payload, capped(data[1]));
    FuzzProxyEntry(payload, capped(data[2]));
    FuzzHostPair(payload, length);
    return 0;
}
