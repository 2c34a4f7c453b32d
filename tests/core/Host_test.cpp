/*
 * Checks Host, a pair of public and private addresses with a NAT type and an internal flag. The
 * tests follow a host through construction, its 16-byte wire form, the choice of the best address,
 * matching against a newer host and ordering as a map key. The flag and the type are kept apart
 * from the addresses: reading and matching change addresses only, and SetInternal sets the flag by
 * comparing public addresses.
 */
#include "core/Host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "core/HexText.h"

namespace vyra {
namespace {

// Puts the first octet in the highest byte, so Ip(203, 0, 113, 7) is 0xcb007107 and numeric order
// follows the dotted form.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

Host MakeHost(uint32_t publicIp, uint16_t publicPort, uint32_t privateIp, uint16_t privatePort,
              int npatType = 0) {
    return Host(npatType, NetAddress(publicIp, publicPort), NetAddress(privateIp, privatePort));
}

TEST(HostTest, ConstructionAndReset) {
    const Host empty;
    EXPECT_EQ(empty.GetNpatType(), 0);  // not yet known, not 255
    EXPECT_FALSE(empty.IsInternal());
    EXPECT_TRUE(empty.GetPublicAddress().IsEmpty());
    EXPECT_TRUE(empty.GetPrivateAddress().IsEmpty());

    const Host server(3, NetAddress(Ip(198, 51, 100, 9), 13000));
    // With one address given, it serves as both the public and the private one.
    EXPECT_EQ(server.ToString(), "198.51.100.9:13000/198.51.100.9:13000");
    EXPECT_EQ(server.GetNpatType(), 3);

    const Host wildcard("0.0.0.0", 13002);
    EXPECT_EQ(wildcard.ToString(), "0.0.0.0:13002/0.0.0.0:13002");
    EXPECT_EQ(wildcard.GetNpatType(), 0);

    Host host = MakeHost(Ip(203, 0, 113, 7), 13002, Ip(192, 168, 1, 20), 13002, 255);
    // A host compared with itself has equal public addresses, so this turns the flag on and Reset
    // has something to clear.
    host.SetInternal(host);
    host.Reset();
    EXPECT_TRUE(host.IsEmpty());
    EXPECT_EQ(host.GetNpatType(), 0);
    EXPECT_FALSE(host.IsInternal());
}

TEST(HostTest, WireFormRoundTripKeepsFlagAndNpatType) {
    const Host host = MakeHost(Ip(203, 0, 113, 7), 13002, Ip(192, 168, 1, 20), 13002);
    EXPECT_EQ(host.ToString(), "203.0.113.7:13002/192.168.1.20:13002");
    std::array<uint8_t, 16> wire{};
    EXPECT_EQ(host.Write(wire.data()), 16);
    EXPECT_EQ(HexString(wire.data(), wire.size()), "cb007107000032cac0a80114000032ca");

    // Starts with other addresses, the flag set and type 2. The wire carries neither flag nor
    // type, so Read must replace the addresses and leave both of those as they were.
    Host back = MakeHost(Ip(1, 1, 1, 1), 1, Ip(1, 1, 1, 1), 1, 2);
    back.SetInternal(back);
    EXPECT_EQ(back.Read(wire.data(), wire.size()), 16);
    EXPECT_EQ(back.ToString(), host.ToString());
    EXPECT_TRUE(back.GetPublicAddress().Equals(host.GetPublicAddress()));
    EXPECT_TRUE(back.GetPrivateAddress().Equals(host.GetPrivateAddress()));
    EXPECT_TRUE(back.IsInternal());
    EXPECT_EQ(back.GetNpatType(), 2);
}

// Eight bytes would hold a whole public address, yet Read still returns 0 and leaves both
// addresses empty, so no host is ever half read. The NAT type stays.
TEST(HostTest, ReadRefusesShortInput) {
    std::array<uint8_t, 16> wire{};
    MakeHost(Ip(203, 0, 113, 7), 13002, Ip(192, 168, 1, 20), 13002).Write(wire.data());
    for (size_t available : {size_t{0}, size_t{8}, size_t{15}}) {
        Host host = MakeHost(Ip(1, 2, 3, 4), 5, Ip(1, 2, 3, 4), 5, 3);
        EXPECT_EQ(host.Read(wire.data(), available), 0) << available;
        EXPECT_TRUE(host.GetPublicAddress().IsEmpty());
        EXPECT_TRUE(host.GetPrivateAddress().IsEmpty());
        EXPECT_EQ(host.GetNpatType(), 3);
    }
}

// Ports play no part: 40000 against 13000 still counts as the same site. An equal private address
// doesn't help either, as elsewhere shows with its public address ending in 8.
TEST(HostTest, SetInternalComparesPublicIPv4Only) {
    const Host local = MakeHost(Ip(203, 0, 113, 7), 13000, Ip(192, 168, 1, 20), 13000);
    Host sameSite = MakeHost(Ip(203, 0, 113, 7), 40000, Ip(192, 168, 1, 30), 50000);
    Host elsewhere = MakeHost(Ip(203, 0, 113, 8), 13000, Ip(192, 168, 1, 20), 13000);
    sameSite.SetInternal(local);
    elsewhere.SetInternal(local);
    EXPECT_TRUE(sameSite.IsInternal());
    EXPECT_FALSE(elsewhere.IsInternal());

    // BestAddress follows the flag.
    EXPECT_EQ(sameSite.BestAddress().ToString(), "192.168.1.30:50000");
    EXPECT_EQ(elsewhere.BestAddress().ToString(), "203.0.113.8:13000");
    // The flag is worked out anew on each call, so a different public address turns it off and
    // BestAddress goes back to the public one.
    sameSite.SetInternal(elsewhere);
    EXPECT_EQ(sameSite.BestAddress().ToString(), "203.0.113.7:40000");
}

// Differing ports count as remapped only with type 255; types 0, 1 and 3 answer false for the same
// 40000 and 13000.
TEST(HostTest, HasRemappedPortOnlyForUnknownNat) {
    const struct {
        int npat;
        uint16_t publicPort;
        uint16_t privatePort;
        bool remapped;
    } cases[] = {
        {255, 40000, 13000, true}, {255, 13000, 13000, false}, {0, 40000, 13000, false},
        {1, 40000, 13000, false},  {3, 40000, 13000, false},
    };
    for (const auto& c : cases) {
        const Host host =
            MakeHost(Ip(203, 0, 113, 7), c.publicPort, Ip(10, 0, 0, 5), c.privatePort, c.npat);
        EXPECT_EQ(host.HasRemappedPort(), c.remapped) << c.npat << " " << c.publicPort;
    }
}

// One row of the match table. self is the known host and other the newly seen one.
struct MatchCase {
    const char* name;
    Host self;
    Host other;
    bool internal;
    bool matches;
    const char* after;  // this host's text after a non-checking match
};

TEST(HostTest, MatchesFollowsChangesUnlessCheckOnly) {
    const uint32_t pub = Ip(198, 51, 100, 9);
    const uint32_t priv = Ip(192, 168, 1, 20);
    const MatchCase cases[] = {
        {"same", MakeHost(pub, 13000, priv, 13000), MakeHost(pub, 13000, priv, 13000), false, true,
         "198.51.100.9:13000/192.168.1.20:13000"},
        {"public port changed", MakeHost(pub, 13000, priv, 13000),
         MakeHost(pub, 13005, priv, 13000), false, true, "198.51.100.9:13005/192.168.1.20:13000"},
        {"public address within /16", MakeHost(pub, 13000, priv, 13000),
         MakeHost(Ip(198, 51, 7, 1), 13009, priv, 13000), false, true,
         "198.51.7.1:13009/192.168.1.20:13000"},
        {"public address in another /16", MakeHost(pub, 13000, priv, 13000),
         MakeHost(Ip(198, 52, 100, 9), 13000, priv, 13000), false, false,
         "198.51.100.9:13000/192.168.1.20:13000"},
        {"internal ignores public", MakeHost(pub, 13000, priv, 13000),
         MakeHost(Ip(8, 8, 8, 8), 1, priv, 13000), true, true,
         "198.51.100.9:13000/192.168.1.20:13000"},
        {"private address changed", MakeHost(pub, 13000, priv, 13000),
         MakeHost(pub, 13000, Ip(192, 168, 1, 77), 13000), false, true,
         "198.51.100.9:13000/192.168.1.77:13000"},
        {"private port differs", MakeHost(pub, 13000, priv, 13000),
         MakeHost(pub, 13000, Ip(192, 168, 1, 77), 13001), false, false,
         "198.51.100.9:13000/192.168.1.20:13000"},
        {"private differs, public differs", MakeHost(pub, 13000, priv, 13000),
         MakeHost(pub, 13001, Ip(192, 168, 1, 77), 13000), false, false,
         "198.51.100.9:13000/192.168.1.20:13000"},
        {"internal with other private", MakeHost(pub, 13000, priv, 13000),
         MakeHost(Ip(8, 8, 8, 8), 1, Ip(192, 168, 1, 77), 13000), true, false,
         "198.51.100.9:13000/192.168.1.20:13000"},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so c.self keeps the original text for the comparison after the check-only call.
        Host self = c.self;
        if (c.internal)
            self.SetInternal(self);
        self.SetNpatType(2);

        // The check-only call comes first because the second call may change self.
        EXPECT_EQ(self.Matches(c.other, true), c.matches);
        EXPECT_EQ(self.ToString(), c.self.ToString());  // checkOnly changes nothing

        EXPECT_EQ(self.Matches(c.other, false), c.matches);
        EXPECT_EQ(self.ToString(), c.after);
        EXPECT_EQ(self.IsInternal(), c.internal);
        EXPECT_EQ(self.GetNpatType(), 2);
    }
}

TEST(HostTest, IsEmpty) {
    EXPECT_TRUE(Host().IsEmpty());
    // Not empty, because this constructor also gives the private address port 13002, which differs
    // from the empty host's port 0.
    EXPECT_FALSE(Host("0.0.0.0", 13002).IsEmpty());
    EXPECT_FALSE(MakeHost(Ip(203, 0, 113, 7), 13002, Ip(192, 168, 1, 20), 13002).IsEmpty());

    // Answers as a non-checking match against an empty host would, without
    // taking anything over: private empty, public 0.0.0.0 with a port.
    const Host half(0, NetAddress(0u, 5), NetAddress());
    EXPECT_TRUE(half.IsEmpty());
    // The port is still there, where a real match would have replaced it with the empty host's.
    EXPECT_EQ(half.GetPublicAddress().GetPort(), 5);
}

// a and b share their public address, so the private one decides, by number: 9 sorts before 10,
// though as text it would not. c comes first through its lower public address, despite its higher
// port and private address. The row {a, a} matters because std::map needs an ordering in which
// nothing is less than itself.
TEST(HostTest, LessOrdersByPublicThenPrivate) {
    const Host a = MakeHost(Ip(10, 0, 0, 2), 5, Ip(10, 0, 0, 9), 1);
    const Host b = MakeHost(Ip(10, 0, 0, 2), 5, Ip(10, 0, 0, 10), 1);
    const Host c = MakeHost(Ip(10, 0, 0, 1), 9, Ip(10, 0, 0, 99), 9);
    const struct {
        const Host& x;
        const Host& y;
        bool less;
    } cases[] = {
        {a, b, true}, {b, a, false}, {c, a, true}, {a, c, false}, {a, a, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.x.Less(k.y), k.less) << k.x.ToString() << " < " << k.y.ToString();

    std::map<Host, int, Host::KeyLess> keyed{{a, 1}, {b, 2}, {c, 3}};
    ASSERT_EQ(keyed.size(), 3u);
    // The map runs c, a, b, so the values at its ends are 3 and 2.
    EXPECT_EQ(keyed.begin()->second, 3);
    EXPECT_EQ(keyed.rbegin()->second, 2);
}

}  // namespace
}  // namespace vyra
