/*
 * Builds, converts, compares and serialises endpoints held as two socket addresses whose fields
 * stay in network byte order; host order appears only at the integer setters and getters. Input
 * fills one half first, and the other is then derived from it by copying the four address bytes
 * and the port, except for IPv6 literals and resolved names, where nothing is derived. The
 * constructors start from Reset, so a half that is never filled stays empty.
 */
#include "core/NetAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "core/ByteBuffer.h"
#include "core/Log.h"

namespace vyra {

namespace {

// The NAT64 well-known prefix 64:ff9b::/96.
constexpr uint8_t kNat64Prefix[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

// Returns an empty string when inet_ntop fails; the buffer fits the longest text of either family.
std::string AddressText(int family, const void* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(family, address, text, sizeof text) == nullptr)
        return {};
    return text;
}

void LogLevel5(const std::string& text) {
    LogMessage(text.c_str(), 5);
}

}  // namespace

NetAddress::NetAddress() {
    Reset();
}

NetAddress::NetAddress(uint32_t ip, int port) : NetAddress() {
    m_ipv4.sin_addr.s_addr = htonl(ip);
    m_ipv4.sin_port = htons(static_cast<uint16_t>(port));
    SynthesizeIPv6();
}

NetAddress::NetAddress(const sockaddr_in& address) : NetAddress() {
    SetIPv4SockAddr(address);
    SynthesizeIPv6();
}

// Literals are tried before the resolver, so only text that is neither an IPv4 nor an IPv6 literal
// can block. After an IPv6 literal the port is in the IPv6 half alone, and GetPort returns 0.
NetAddress::NetAddress(const char* host, int port) : NetAddress() {
    if (host == nullptr)
        return;
    const uint16_t networkPort = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &m_ipv4.sin_addr) == 1) {
        m_ipv4.sin_port = networkPort;
        SynthesizeIPv6();
    } else if (inet_pton(AF_INET6, host, &m_ipv6.sin6_addr) == 1) {
        m_ipv6.sin6_port = networkPort;
    } else {
        Resolve(host, networkPort);
    }
    if (!IsIPv4Empty())
        LogLevel5("IPv4 - " + IpString());
    if (!IsIPv6Empty())
        LogLevel5("IPv6 - " + AddressText(AF_INET6, &m_ipv6.sin6_addr));
}

void NetAddress::Resolve(const char* host, uint16_t networkPort) {
    // A datagram socket type only folds away the per-socket-type copies
    // of each address; the last address of each family still wins.
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    // No service name is passed, so the results carry no port and each copied address gets
    // networkPort afterwards. On failure both halves keep what they had.
    if (getaddrinfo(host, nullptr, &hints, &results) == 0) {
        for (const addrinfo* r = results; r != nullptr; r = r->ai_next) {
            if (r->ai_addr == nullptr)
                continue;
            // The length check guards the fixed-size copy below; a shorter result is skipped.
            if (r->ai_family == AF_INET6 && r->ai_addrlen >= sizeof(sockaddr_in6)) {
                std::memcpy(&m_ipv6, r->ai_addr, sizeof m_ipv6);
                m_ipv6.sin6_port = networkPort;
                LogLevel5(std::string(host) + " -> " + AddressText(AF_INET6, &m_ipv6.sin6_addr) +
                          " - addr len = " + std::to_string(r->ai_addrlen));
            } else if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
                std::memcpy(&m_ipv4, r->ai_addr, sizeof m_ipv4);
                m_ipv4.sin_port = networkPort;
                LogLevel5(std::string(host) + " -> " + IpString() +
                          " - addr len = " + std::to_string(r->ai_addrlen));
            }
        }
    }
    if (results != nullptr)
        freeaddrinfo(results);
}

void NetAddress::Reset() {
    std::memset(&m_ipv4, 0, sizeof m_ipv4);
    std::memset(&m_ipv6, 0, sizeof m_ipv6);
    m_ipv4.sin_family = AF_INET;
    m_ipv6.sin6_family = AF_INET6;
}

void NetAddress::SetIPv4SockAddr(const sockaddr_in& address) {
    m_ipv4 = address;
    m_ipv4.sin_family = AF_INET;
    // Clearing the padding keeps leftover bytes of the caller's structure out of the stored value.
    std::memset(m_ipv4.sin_zero, 0, sizeof m_ipv4.sin_zero);
}

void NetAddress::SetIPv6SockAddr(const sockaddr_in6& address) {
    m_ipv6 = address;
    m_ipv6.sin6_family = AF_INET6;
}

// A non-zero port makes both halves non-empty, even when neither has an address.
void NetAddress::SetPort(int port) {
    const uint16_t networkPort = htons(static_cast<uint16_t>(port));
    m_ipv4.sin_port = networkPort;
    m_ipv6.sin6_port = networkPort;
}

// Keeps the port already stored, which SynthesizeIPv6 then copies into the rebuilt IPv6 half.
void NetAddress::SetIPv4(uint32_t ip) {
    m_ipv4.sin_addr.s_addr = htonl(ip);
    SynthesizeIPv6();
}

void NetAddress::SetFromIPv6SockAddr(const sockaddr_in6& address) {
    SetIPv6SockAddr(address);
    DeriveIPv4FromIPv6();
}

void NetAddress::DeriveIPv4FromIPv6() {
    std::memcpy(&m_ipv4.sin_addr.s_addr, &m_ipv6.sin6_addr.s6_addr[12], 4);
    m_ipv4.sin_port = m_ipv6.sin6_port;
}

// Set the IPv4 address and port before calling this, since both are copied from there. Any
// previous IPv6 address, flow information and scope are lost, and the prefix leaves the IPv6 half
// non-empty even when the IPv4 half is zero.
void NetAddress::SynthesizeIPv6() {
    std::memset(&m_ipv6, 0, sizeof m_ipv6);
    m_ipv6.sin6_family = AF_INET6;
    std::memcpy(&m_ipv6.sin6_addr.s6_addr[0], kNat64Prefix, sizeof kNat64Prefix);
    std::memcpy(&m_ipv6.sin6_addr.s6_addr[12], &m_ipv4.sin_addr.s_addr, 4);
    m_ipv6.sin6_port = m_ipv4.sin_port;
}

bool NetAddress::IsIPv4Empty() const {
    return m_ipv4.sin_addr.s_addr == 0 && m_ipv4.sin_port == 0;
}

bool NetAddress::IsIPv6Empty() const {
    static constexpr uint8_t kZero[16] = {};
    return m_ipv6.sin6_port == 0 && std::memcmp(m_ipv6.sin6_addr.s6_addr, kZero, 16) == 0;
}

bool NetAddress::IsLocal() const {
    const uint32_t ip = GetIPv4();
    return ip == 0x7f000001u || ip == 0 || (ip >> 16) == 0xa9feu;
}

std::string NetAddress::IpString() const {
    return AddressText(AF_INET, &m_ipv4.sin_addr);
}

std::string NetAddress::ToString() const {
    if (IsIPv4Empty())
        return "0.0.0.0:0";
    return IpString() + ":" + std::to_string(GetPort());
}

bool NetAddress::Equals(const NetAddress& other) const {
    if (IsEmpty() && other.IsEmpty())
        return true;
    // A match here is enough, even if the IPv6 halves differ; a mismatch still falls through to
    // the IPv6 comparison.
    if (!IsIPv4Empty() && m_ipv4.sin_addr.s_addr == other.m_ipv4.sin_addr.s_addr &&
        m_ipv4.sin_port == other.m_ipv4.sin_port)
        return true;
    return !IsIPv6Empty() &&
           std::memcmp(m_ipv6.sin6_addr.s6_addr, other.m_ipv6.sin6_addr.s6_addr, 16) == 0 &&
           m_ipv6.sin6_port == other.m_ipv6.sin6_port;
}

bool NetAddress::Less(const NetAddress& other) const {
    const uint32_t ip = GetIPv4();
    const uint32_t otherIp = other.GetIPv4();
    if (ip != otherIp)
        return ip < otherIp;
    return GetPort() < other.GetPort();
}

int NetAddress::Write(uint8_t* out) const {
    // Both values are already in wire order; StoreUInt32 copies them as is.
    StoreUInt32(m_ipv4.sin_addr.s_addr, out);
    uint8_t port[4] = {0, 0, 0, 0};
    std::memcpy(&port[2], &m_ipv4.sin_port, 2);
    std::memcpy(out + 4, port, 4);
    return kWireSize;
}

int NetAddress::Read(const uint8_t* in, size_t available) {
    Reset();
    if (in == nullptr || available < static_cast<size_t>(kWireSize))
        return 0;
    m_ipv4.sin_addr.s_addr = LoadUInt32(in);
    std::memcpy(&m_ipv4.sin_port, in + 6, 2);
    SynthesizeIPv6();
    return kWireSize;
}

}  // namespace vyra
