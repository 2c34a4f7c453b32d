// Router auto-configuration against miniupnpd (UPnP IGD and NAT-PMP) in
// network namespaces the test builds (support/RouterNamespaces.h). Skipped
// where namespaces cannot be made.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/AppSettings.h"
#include "core/Notifications.h"
#include "media/CameraStatusTable.h"
#include "net/AutoConfigRouter.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "net/USocket.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ObserverToken.h"
#include "support/CameraTestEnvironment.h"
#include "support/RouterNamespaces.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

using test::RouterNamespaces;

// Builds a small network of namespaces for each test and runs the port mapper on its LAN side, as
// a camera machine would. SetUp makes the namespaces, StartRouter optionally starts the daemon,
// and Map sends one request from the LAN. Map then runs the main queue so that the notifications
// can be counted. Tests compare the mapper's result code with the status text it leaves in
// CameraStatusTable. The last test runs a whole connection manager and counts discoveries in the
// router's log.
int Shell(const std::string& command) {
    return RouterNamespaces::Shell(command);
}

std::string Output(const std::string& command) {
    return RouterNamespaces::Output(command);
}

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        const RouterNamespaces::Setup setup = m_net.Build(why);
        if (setup == RouterNamespaces::Setup::kSkip)
            GTEST_SKIP() << why;
        ASSERT_EQ(setup, RouterNamespaces::Setup::kReady) << why;
        m_lan = m_net.Lan();
        m_router = m_net.Router();
    }

    // ASSERT_TRUE leaves this helper alone and not the test, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void StartRouter(bool upnp) { ASSERT_TRUE(m_net.StartRouter(upnp)); }

    // Takes the LAN namespace and no other: a different name fails before the work runs.
    void InNamespace(const std::string& name, const std::function<void()>& work) {
        ASSERT_EQ(name, m_lan);
        ASSERT_TRUE(m_net.InLan(work));
    }

    // One request; each request posts exactly one notification of its kind
    // on the main queue, whatever the result.
    int Map(int port, bool tcp) {
        MainQueue::Shared().BindToCurrentThread();
        // Drains what earlier work left on the queue before the observers exist, so that old
        // notifications are not counted for this request.
        MainQueue::Shared().RunPending();
        int router = 0;
        int proxy = 0;
        // Both tokens are named locals so that the observers last until the queue has run below.
        // The lambdas hold references to this call's counters.
        const ObserverToken routerToken = NotificationCenter::Default().AddObserver(
            kAutoConfigRouterCompleteNotification, [&](const Notification&) { ++router; });
        const ObserverToken proxyToken = NotificationCenter::Default().AddObserver(
            kPublicProxyStatusNotification, [&](const Notification&) { ++proxy; });
        // Stays -1 if InNamespace returns before it has run the request.
        int result = -1;
        InNamespace(m_lan, [&] { result = AutoConfigRouter().AddPortRoute(port, tcp); });
        // The notifications are queued, so both counters are still 0 until this runs.
        MainQueue::Shared().RunPending();
        // A UDP request counts as router 1 and proxy 0, a TCP request the other way round. Both
        // are checked, so a notification of the wrong kind fails too.
        EXPECT_EQ(router, tcp ? 0 : 1);
        EXPECT_EQ(proxy, tcp ? 1 : 0);
        return result;
    }

    // SSDP searches the router has logged so far.
    size_t SearchesSeen() const {
        // Returns a running total for the whole log. A caller takes one count before and one after
        // a step and subtracts.
        const std::string log = m_net.ReadLog();
        size_t count = 0;
        for (size_t at = log.find("M-SEARCH"); at != std::string::npos;
             at = log.find("M-SEARCH", at + 1))
            ++count;
        return count;
    }
    std::string ReadLog() const { return m_net.ReadLog(); }

    RouterNamespaces m_net;
    std::string m_lan, m_router;
};

TEST_F(RouterTest, UpnpMapsThePortWithItsDescription) {
    ASSERT_NO_FATAL_FAILURE(StartRouter(true));
    EXPECT_EQ(Map(13000, false), RouterMapper::kMapped);
    EXPECT_EQ(CameraStatusTable::GetRouterStatus(), "UPnP Success 13000 -> 13000");
    const std::string listing = Output("ip netns exec " + m_lan + " upnpc -l 2>&1");
    EXPECT_NE(listing.find("13000"), std::string::npos) << listing;
    EXPECT_NE(listing.find("VyraSource Pro"), std::string::npos) << listing;
}

TEST_F(RouterTest, PortMappedForAnotherAddressIsTaken) {
    ASSERT_NO_FATAL_FAILURE(StartRouter(true));
    ASSERT_EQ(Shell("ip netns exec " + m_lan +
                    " upnpc -e other -a 192.0.2.11 13002 13002 UDP >/dev/null 2>&1"),
              0);
    EXPECT_EQ(Map(13002, false), AutoConfigRouter::kPortTaken);
    EXPECT_EQ(CameraStatusTable::GetRouterStatus(),
              "UPNP_AddPortMapping() Error 718  - ConflictInMappingEntry");
    // The conflict concerns the one port: the next request, for a free port, goes through.
    EXPECT_EQ(Map(13003, false), RouterMapper::kMapped);
}

TEST_F(RouterTest, NatPmpAloneMaps) {
    // With UPnP off, a mapping can come from NAT-PMP alone. The request is TCP, so its result
    // shows in the public proxy status.
    ASSERT_NO_FATAL_FAILURE(StartRouter(false));
    EXPECT_EQ(Map(13001, true), RouterMapper::kMapped);
    EXPECT_EQ(CameraStatusTable::GetPublicProxyStatus(), "NAT-PMP Success 13001 -> 13001");
}

TEST_F(RouterTest, SilentGatewayTimesOut) {
    // No miniupnpd, and the router drops what comes in instead of refusing
    // it: nothing ever answers UPnP or NAT-PMP.
    ASSERT_EQ(Shell("ip netns exec " + m_router +
                    " nft 'add table inet silent; add chain inet silent input "
                    "{ type filter hook input priority 0; policy drop; }'"),
              0);
    EXPECT_EQ(Map(13000, false), RouterMapper::kNoRouter);
    EXPECT_EQ(CameraStatusTable::GetRouterStatus(), "Error : UPnP 0 : NAT-PMP TIMEOUT");
}

TEST_F(RouterTest, APortSearchDiscoversTheRouterOnce) {
    ASSERT_NO_FATAL_FAILURE(StartRouter(true));
    // Another machine holds 13000 to 13002: the search maps 13003.
    for (int port = 13000; port <= 13002; ++port)
        ASSERT_EQ(Shell("ip netns exec " + m_lan + " upnpc -e other -a 192.0.2.11 " +
                        std::to_string(port) + " " + std::to_string(port) + " UDP >/dev/null 2>&1"),
                  0);
    // What one discovery leaves in the router's log.
    const size_t before = SearchesSeen();
    // Constructing the object is enough to run a discovery; no port is requested here.
    InNamespace(m_lan, [] { AutoConfigRouter discovery; });
    const size_t perDiscovery = SearchesSeen() - before;
    // With 0 searches per discovery the final comparison would hold as 0 == 0 and prove nothing.
    ASSERT_GT(perDiscovery, 0u) << ReadLog();

    int port = 0;
    // The manager is built inside the LAN namespace because a socket belongs to the namespace it
    // was created in.
    InNamespace(m_lan, [&] {
        test::CameraTestEnvironment environment(Clock::System(), "router-test");
        ASSERT_TRUE(environment.SaveCameras(1));
        AppSettings::SetAutoConfigRouter(true);
        NetworkParts parts;
        MacConnectionManager manager(1, parts);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!manager.GetRouterMappingTime() && std::chrono::steady_clock::now() < end) {
            manager.Tick();
            std::this_thread::sleep_for(1ms);
        }
        // Read while the manager still exists; the check follows after it is gone.
        port = manager.GetMainSocket()->GetLocalPort();
        EXPECT_TRUE(manager.GetRouterMappingTime().has_value());
    });
    EXPECT_EQ(port, 13003);
    // If one discovery logs 2 searches and the log held 6 before, it holds 8 after the bare
    // discovery and must end at 10: 10 - 6 - 2 = 2. A discovery for each of the four ports would
    // give 8.
    EXPECT_EQ(SearchesSeen() - before - perDiscovery, perDiscovery)
        << "one discovery for the search of four ports\n"
        << ReadLog();
}

}  // namespace
}  // namespace vyra
