// The endpoint type of the networking core: a UDP or TCP peer, a rendezvous
// server, a relay, a network camera. It holds an IPv4 and an IPv6 socket
// address of the same endpoint side by side, so a socket of either family can
// use it; the IPv4 half is the primary one (text, order and wire form use only
// it). Every IPv4 address that enters gets a NAT64 form (64:ff9b::a.b.c.d) as
// its IPv6 half. A plain value: whoever holds one owns it; not thread-safe.
//
// Wire form, 8 bytes (NetAddress::Write / NetAddress::Read):
//   0  4  IPv4 address, network byte order
//   4  4  port as a big-endian 32-bit integer (bytes 4-5 zero, 6-7 the port)
// The IPv6 half never travels.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyra {

class NetAddress {
public:
    static constexpr int kWireSize = 8;

    // Empty: both family fields set, every other byte zero.
    NetAddress();
    // ip and port in host order (port taken modulo 65536). The port is an int
    // so that NetAddress(0u, port) does not compete with the text
    // constructor (0u is also a null pointer constant).
    NetAddress(uint32_t ip, int port);
    // Copies the IPv4 socket address, then synthesises the IPv6 half.
    explicit NetAddress(const sockaddr_in& address);
    // An IPv4 literal (plus its NAT64 form), an IPv6 literal (IPv4 half
    // empty), or else a host name resolved with the system resolver. A null
    // text or a name that does not resolve gives an empty address.
    // Name resolution blocks: never build from a name on the network thread's
    // hot path (literals never touch the resolver).
    NetAddress(const char* host, int port);

    void Reset();

    // Copies the IPv4 half only (family forced to AF_INET, padding cleared).
    void SetIPv4SockAddr(const sockaddr_in& address);
    // Copies the IPv6 half only (family forced to AF_INET6).
    void SetIPv6SockAddr(const sockaddr_in6& address);
    // Host-order port into both halves.
    void SetPort(int port);
    // Host-order IPv4 address into the IPv4 half, then the NAT64 IPv6 half.
    void SetIPv4(uint32_t ip);
    // Copies the IPv6 half, then derives the IPv4 half from it.
    void SetFromIPv6SockAddr(const sockaddr_in6& address);
    // IPv4 half from the last four bytes of the IPv6 address and its port.
    void DeriveIPv4FromIPv6();
    // Rebuilds the IPv6 half as 64:ff9b::a.b.c.d with the IPv4 port. Built
    // directly, without the resolver, so the datagram receive path never
    // blocks.
    void SynthesizeIPv6();

    sockaddr_in GetIPv4SockAddr() const { return m_ipv4; }
    sockaddr_in6 GetIPv6SockAddr() const { return m_ipv6; }
    // Host order.
    uint32_t GetIPv4() const { return ntohl(m_ipv4.sin_addr.s_addr); }
    uint16_t GetPort() const { return ntohs(m_ipv4.sin_port); }

    // IPv4 address and port, all 16 IPv6 address bytes and the IPv6 port zero.
    bool IsEmpty() const { return IsIPv4Empty() && IsIPv6Empty(); }
    // IPv4 address and port zero.
    bool IsIPv4Empty() const;
    // All 16 IPv6 address bytes and the IPv6 port zero.
    bool IsIPv6Empty() const;
    // IPv4 address 127.0.0.1, 0.0.0.0 or in 169.254.0.0/16.
    bool IsLocal() const;

    // Dotted decimal IPv4 address.
    std::string IpString() const;
    // "a.b.c.d:port" of the IPv4 half; 0.0.0.0:0 when it is empty.
    std::string ToString() const;

    // Both empty; else the IPv4 halves are non-empty with equal address and
    // port; else the IPv6 halves are non-empty with equal 16 address bytes and
    // port. Flow information and scope are not compared. An address built
    // from an IPv6 literal (IPv4 half empty) matches only through its IPv6
    // half.
    bool Equals(const NetAddress& other) const;
    // By host-order IPv4 address, then host-order port.
    bool Less(const NetAddress& other) const;
    // Key order for address-keyed maps.
    struct KeyLess {
        bool operator()(const NetAddress& a, const NetAddress& b) const { return a.Less(b); }
    };

    // Writes the 8-byte wire form to out (room for 8 bytes); returns 8.
    int Write(uint8_t* out) const;
    // Reads the 8-byte wire form (bytes 4-5 ignored) and synthesises the IPv6
    // half; returns 8. Fewer than 8 available bytes: returns 0 and leaves the
    // address empty.
    int Read(const uint8_t* in, size_t available);

private:
    // Host name through the system resolver: the last result of each family
    // fills its half, with the port; no NAT64 synthesis. Blocks.
    void Resolve(const char* host, uint16_t networkPort);

    sockaddr_in m_ipv4;
    sockaddr_in6 m_ipv6;
};

}  // namespace vyra
