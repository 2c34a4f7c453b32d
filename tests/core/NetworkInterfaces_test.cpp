/*
 * Checks the list of network interfaces, first as the system reports it and then as replaced by a
 * test provider. The provider is shared by the whole process, and setting an empty one brings the
 * system list back.
 */
#include "core/NetworkInterfaces.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <vector>

namespace vyra {
namespace {

using Entry = NetworkInterfaces::Entry;

class NetworkInterfacesTest : public ::testing::Test {
protected:
    void TearDown() override { NetworkInterfaces::SetNetworkInterfaceProviderForTesting({}); }
};

TEST_F(NetworkInterfacesTest, SystemListHasLoopback) {
    bool loopback = false;
    for (const Entry& entry : NetworkInterfaces::List()) {
        // Addresses are in host order, so this is 127.0.0.1.
        if ((entry.flags & IFF_LOOPBACK) != 0 && entry.ipv4 == 0x7F000001u)
            loopback = true;
    }
    EXPECT_TRUE(loopback);
}

TEST_F(NetworkInterfacesTest, ProviderReplacesAndRestoresTheList) {
    const std::vector<Entry> fake{{"lo0", IFF_UP | IFF_LOOPBACK, 0x7F000001u},
                                  {"en0", IFF_UP, 0x0A000105u}};
    // The lambda refers to the local fake, so it must be replaced before this test returns.
    NetworkInterfaces::SetNetworkInterfaceProviderForTesting([&] { return fake; });
    EXPECT_EQ(NetworkInterfaces::List(), fake);

    NetworkInterfaces::SetNetworkInterfaceProviderForTesting({});
    EXPECT_NE(NetworkInterfaces::List(), fake);
}

}  // namespace
}  // namespace vyra
