// The record by which the networking core knows a party: a rendezvous server,
// a viewer, or this source itself. It pairs the address under which the party
// is seen from the internet (public) with the one it has on its own network
// (private), says whether the party shares this source's public IPv4 address
// (internal), and carries the NAT type the rendezvous server reported (NPAT
// type: 0 not yet known, 1-3 NAT classes, 255 unknown / LAN).
// A plain value record, owned by one thread at a time; not thread-safe.
//
// Wire form, 16 bytes (Host::Write / Host::Read):
//   0  8  public address, NetAddress wire form
//   8  8  private address, NetAddress wire form
// The internal flag and the NPAT type do not travel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/NetAddress.h"

namespace vyra {

class Host {
public:
    static constexpr int kWireSize = 16;
    static constexpr int kNpatUnknown = 255;

    // Both addresses empty, not internal, NPAT type 0.
    Host();
    // Both addresses from the same text and port (NetAddress text
    // constructor: a host name blocks in the resolver, so build named hosts
    // off the network thread's hot path). Not internal, NPAT type 0.
    Host(const char* host, int port);
    // Both addresses set to address.
    Host(int npatType, NetAddress address);
    Host(int npatType, NetAddress publicAddress, NetAddress privateAddress);
    Host(const Host&) = default;
    Host& operator=(const Host&) = default;

    // Both addresses empty, not internal, NPAT type 0.
    void Reset();

    NetAddress GetPublicAddress() const { return m_public; }
    NetAddress GetPrivateAddress() const { return m_private; }
    int GetNpatType() const { return m_npatType; }
    void SetNpatType(int npatType) { m_npatType = npatType; }
    bool IsInternal() const { return m_internal != 0; }
    // Internal when this public IPv4 address equals local's (ports not
    // compared); local is the connection manager's own host.
    void SetInternal(const Host& local);

    // Where datagrams for this party go: private when internal, else public.
    NetAddress BestAddress() const { return m_internal != 0 ? m_private : m_public; }
    // NPAT type 255 and the public port differs from the private port.
    bool HasRemappedPort() const;

    // Whether other is the same party. Unless checkOnly, a change of this
    // party's public port, of its public address within the same /16, or of
    // its private address behind the same public address is taken over from
    // other. The internal flag and the NPAT type never change here.
    bool Matches(const Host& other, bool checkOnly);
    // What Matches against a default Host would answer; changes nothing.
    bool IsEmpty() const;

    // "public/private", each as NetAddress::ToString.
    std::string ToString() const;

    // Writes the 16-byte wire form to out (room for 16 bytes); returns 16.
    int Write(uint8_t* out) const;
    // Reads both addresses and returns 16; the internal flag and the NPAT type
    // stay as they were. Fewer than 16 available bytes: returns 0 and leaves
    // both addresses empty.
    int Read(const uint8_t* in, size_t available);

    // By public address, then by private address.
    bool Less(const Host& other) const;
    // Key order for host-keyed containers.
    struct KeyLess {
        bool operator()(const Host& a, const Host& b) const { return a.Less(b); }
    };

private:
    // The outcome of Matches and the address it would take over, if any.
    enum class Change { kNone, kPublicPort, kPublicAddress, kPrivateAddress };
    struct MatchOutcome {
        bool matches = false;
        Change change = Change::kNone;
    };
    MatchOutcome Compare(const Host& other) const;

    NetAddress m_public;
    NetAddress m_private;
    uint8_t m_internal = 0;
    int32_t m_npatType = 0;
};

}  // namespace vyra
