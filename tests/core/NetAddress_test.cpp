/*
 * Exercises an address that holds an IPv4 and an IPv6 socket address side by side. An IPv4 value
 * given by number, literal, wire bytes or sockaddr_in also fills the IPv6 half with its NAT64
 * form, while an IPv6 literal leaves the IPv4 half empty. Numbers passed in and out are in host
 * order, and the sockaddr structures hold network order. The tests follow this through parsing,
 * comparison, ordering and the setters, some of which touch one half only.
 */
#include "core/NetAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/HexText.h"

namespace vyra {
namespace {

// inet_ntop drops leading zeros and shortens runs of zeros, so 0x0A000001 behind the NAT64 prefix
// reads 64:ff9b::a00:1.
std::string IPv6Text(const NetAddress& address) {
    const sockaddr_in6 v6 = address.GetIPv6SockAddr();
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return text;
}

uint16_t IPv6Port(const NetAddress& address) {
    return ntohs(address.GetIPv6SockAddr().sin6_port);
}

// Uses EXPECT because gtest's fatal ASSERT macros need a function returning void. A bad literal
// therefore fails the test but lets it run on.
sockaddr_in6 IPv6SockAddr(const char* text, uint16_t port) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    return v6;
}

TEST(NetAddressTest, NewAddressIsEmptyWithBothFamilies) {
    const NetAddress address;
    EXPECT_TRUE(address.IsEmpty());
    EXPECT_EQ(address.GetIPv4SockAddr().sin_family, AF_INET);
    EXPECT_EQ(address.GetIPv6SockAddr().sin6_family, AF_INET6);
    EXPECT_EQ(address.ToString(), "0.0.0.0:0");
}

// ip and port are in host order. wire is the hex of eight bytes: four of address, two zero bytes
// and two of port, each number high byte first. Port 13000 is 0x32C8, so its row ends in 000032c8.
struct WireCase {
    uint32_t ip;
    uint16_t port;
    const char* wire;
    const char* text;
};

TEST(NetAddressTest, WireFormRoundTrips) {
    const WireCase cases[] = {
        {0xC0A80114u, 13000, "c0a80114000032c8", "192.168.1.20:13000"},
        {0xCB007107u, 13002, "cb007107000032ca", "203.0.113.7:13002"},
        {0xFFFFFFFFu, 65535, "ffffffff0000ffff", "255.255.255.255:65535"},
        {0x0A000001u, 1, "0a00000100000001", "10.0.0.1:1"},
    };
    for (const WireCase& c : cases) {
        const NetAddress address(c.ip, c.port);
        std::array<uint8_t, 8> wire{};
        EXPECT_EQ(address.Write(wire.data()), 8);
        EXPECT_EQ(HexString(wire.data(), wire.size()), c.wire);

        NetAddress back;
        EXPECT_EQ(back.Read(wire.data(), wire.size()), 8);
        EXPECT_TRUE(back.Equals(address)) << c.text;
        EXPECT_EQ(back.ToString(), c.text);
        EXPECT_EQ(back.GetIPv4(), c.ip);
        EXPECT_EQ(back.GetPort(), c.port);
        // The wire form has no IPv6 part, so this port must have been set by Read along with the
        // IPv4 one.
        EXPECT_EQ(IPv6Port(back), c.port);
    }
}

TEST(NetAddressTest, ReadIgnoresBytesFourAndFiveAndSynthesisesIPv6) {
    // 0xAB and 0xCD stand where Write puts zeros; neither the address nor the port may pick them
    // up.
    const uint8_t wire[] = {0xC0, 0xA8, 0x01, 0x14, 0xAB, 0xCD, 0x32, 0xC8};
    NetAddress address;
    EXPECT_EQ(address.Read(wire, sizeof wire), 8);
    EXPECT_EQ(address.ToString(), "192.168.1.20:13000");
    EXPECT_EQ(IPv6Text(address), "64:ff9b::c0a8:114");
    EXPECT_EQ(IPv6Port(address), 13000);
}

TEST(NetAddressTest, ReadRefusesShortInput) {
    const uint8_t wire[8] = {0xC0, 0xA8, 0x01, 0x14, 0, 0, 0x32, 0xC8};
    for (size_t available = 0; available < 8; ++available) {
        // Starts with a filled address, so the check for empty shows that a refused Read clears
        // the old value instead of keeping it.
        NetAddress address(0x0A000001u, 80);
        EXPECT_EQ(address.Read(wire, available), 0) << available;
        EXPECT_TRUE(address.IsEmpty()) << available;
    }
    NetAddress address(0x0A000001u, 80);
    EXPECT_EQ(address.Read(nullptr, 8), 0);
    EXPECT_TRUE(address.IsEmpty());
}

TEST(NetAddressTest, IPv4LiteralGetsNat64Form) {
    const NetAddress address("10.0.0.1", 13000);
    EXPECT_EQ(address.ToString(), "10.0.0.1:13000");
    EXPECT_EQ(IPv6Text(address), "64:ff9b::a00:1");
    EXPECT_EQ(IPv6Port(address), 13000);
    EXPECT_TRUE(address.Equals(NetAddress(0x0A000001u, 13000)));
}

TEST(NetAddressTest, IPv6LiteralLeavesIPv4HalfEmpty) {
    const NetAddress loopback("::1", 8080);
    EXPECT_TRUE(loopback.IsIPv4Empty());
    EXPECT_FALSE(loopback.IsIPv6Empty());
    EXPECT_FALSE(loopback.IsEmpty());
    // ToString shows the IPv4 half only, so an address with just an IPv6 half prints like an empty
    // one.
    EXPECT_EQ(loopback.ToString(), "0.0.0.0:0");
    EXPECT_EQ(IPv6Text(loopback), "::1");
    EXPECT_EQ(IPv6Port(loopback), 8080);

    EXPECT_TRUE(loopback.Equals(NetAddress("::1", 8080)));
    EXPECT_FALSE(loopback.Equals(NetAddress("::1", 8081)));
    EXPECT_FALSE(loopback.Equals(NetAddress("::2", 8080)));
    // The IPv4 halves (both 0.0.0.0:0) must not make these equal.
    EXPECT_FALSE(loopback.Equals(NetAddress()));
    EXPECT_FALSE(NetAddress().Equals(loopback));
}

// Needs a machine whose resolver maps localhost to 127.0.0.1. Unlike an IPv4 literal, a resolved
// name does not get an IPv6 half made from its IPv4 address.
TEST(NetAddressTest, HostNameResolvesWithoutSynthesis) {
    const NetAddress address("localhost", 80);
    ASSERT_FALSE(address.IsIPv4Empty());
    EXPECT_EQ(address.ToString(), "127.0.0.1:80");
    // Whatever the resolver gave for IPv6: never the NAT64 form.
    EXPECT_TRUE(address.IsIPv6Empty() || IPv6Text(address) == "::1");
}

TEST(NetAddressTest, NullTextIsEmpty) {
    EXPECT_TRUE(NetAddress(nullptr, 80).IsEmpty());
}

TEST(NetAddressTest, EqualityOfEmptyAddresses) {
    const NetAddress empty;
    const NetAddress other(0x0A000001u, 80);
    EXPECT_TRUE(empty.Equals(NetAddress()));
    EXPECT_FALSE(empty.Equals(other));
    EXPECT_FALSE(other.Equals(empty));
    // A zero address with a port is not empty.
    EXPECT_FALSE(empty.Equals(NetAddress(0u, 80)));
}

TEST(NetAddressTest, EqualsIgnoresFlowInformationAndScope) {
    sockaddr_in6 v6 = IPv6SockAddr("fe80::1", 5000);
    // a has to be filled before the flow information and scope change below, so that the two
    // addresses differ in just those fields.
    const NetAddress a = [&] {
        NetAddress address;
        address.SetIPv6SockAddr(v6);
        return address;
    }();
    v6.sin6_flowinfo = htonl(7);
    v6.sin6_scope_id = 3;
    NetAddress b;
    b.SetIPv6SockAddr(v6);
    EXPECT_TRUE(a.Equals(b));
}

struct LessCase {
    NetAddress a;
    NetAddress b;
    bool less;
};

TEST(NetAddressTest, LessOrdersByHostOrderAddressThenPort) {
    const LessCase cases[] = {
        {NetAddress(0x0A000002u, 1), NetAddress(0x0A00000Au, 1), true},  // .2 < .10
        {NetAddress(0x0A00000Au, 1), NetAddress(0x0A000002u, 1), false},
        {NetAddress(0x0A000002u, 80), NetAddress(0x0A000002u, 443), true},
        {NetAddress(0x0A000002u, 443), NetAddress(0x0A000002u, 40000), true},  // not by raw bytes
        {NetAddress(0x0A000001u, 1), NetAddress(0xC8000001u, 1), true},        // unsigned
        {NetAddress(0x0A000002u, 80), NetAddress(0x0A000002u, 80), false},     // equal
        {NetAddress(0x0A000002u, 9), NetAddress(0x0A000003u, 1), true},        // address first
    };
    for (const LessCase& c : cases)
        EXPECT_EQ(c.a.Less(c.b), c.less) << c.a.ToString() << " < " << c.b.ToString();
}

TEST(NetAddressTest, IsLocal) {
    const struct {
        uint32_t ip;
        bool local;
    } cases[] = {
        {0x7F000001u, true},  {0x00000000u, true},  {0xA9FE0000u, true},  {0xA9FEFFFFu, true},
        {0x7F000002u, false}, {0xA9FD0001u, false}, {0xA9FF0001u, false}, {0xC0A80114u, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetAddress(c.ip, 1).IsLocal(), c.local) << NetAddress(c.ip, 1).ToString();
}

TEST(NetAddressTest, SettersKeepBothHalvesInStep) {
    NetAddress address(0xC0A80114u, 13000);
    address.SetPort(40000);
    EXPECT_EQ(address.GetPort(), 40000);
    EXPECT_EQ(IPv6Port(address), 40000);

    // Replaces the address in both halves and keeps the port set just before.
    address.SetIPv4(0x0A000001u);
    EXPECT_EQ(address.ToString(), "10.0.0.1:40000");
    EXPECT_EQ(IPv6Text(address), "64:ff9b::a00:1");
    EXPECT_EQ(IPv6Port(address), 40000);

    NetAddress derived;
    // Fills both halves: the low 32 bits of the NAT64 form, c0a8:0114, become 192.168.1.20.
    derived.SetFromIPv6SockAddr(IPv6SockAddr("64:ff9b::c0a8:114", 13002));
    EXPECT_EQ(derived.ToString(), "192.168.1.20:13002");

    NetAddress halves;
    halves.SetIPv6SockAddr(IPv6SockAddr("::ffff:203.0.113.7", 9));
    EXPECT_TRUE(halves.IsIPv4Empty());  // SetIPv6SockAddr alone leaves IPv4 alone
    // The IPv4-mapped form ::ffff:a.b.c.d is understood as well as the NAT64 prefix, and the port
    // is carried over with the address.
    halves.DeriveIPv4FromIPv6();
    EXPECT_EQ(halves.ToString(), "203.0.113.7:9");

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(5);
    v4.sin_addr.s_addr = htonl(0x01020304u);
    const NetAddress fromSockAddr(v4);
    EXPECT_EQ(fromSockAddr.ToString(), "1.2.3.4:5");
    EXPECT_EQ(IPv6Text(fromSockAddr), "64:ff9b::102:304");
    NetAddress onlyIPv4;
    // In contrast to the constructor given the same v4, this setter does not build an IPv6 half.
    onlyIPv4.SetIPv4SockAddr(v4);
    EXPECT_TRUE(onlyIPv4.IsIPv6Empty());
    EXPECT_EQ(onlyIPv4.GetIPv4SockAddr().sin_port, htons(5));
}

TEST(NetAddressTest, ResetEmpties) {
    NetAddress address("10.0.0.1", 1);
    address.Reset();
    EXPECT_TRUE(address.IsEmpty());
    // The family outlives a reset, as in a newly built address.
    EXPECT_EQ(address.GetIPv6SockAddr().sin6_family, AF_INET6);
}

}  // namespace
}  // namespace vyra
