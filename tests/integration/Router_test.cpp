// Router auto-configuration against miniupnpd (UPnP IGD and NAT-PMP) in
// network namespaces the test builds: LAN (this side, 192.0.2.10, its
// gateway the router), ROUTER (192.0.2.1 inside, 5.0.0.1 outside) and WAN.
// Nothing leaves the machine. Skipped where namespaces cannot be made.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
#include "support/TestFolders.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> chunk;
        while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) text += chunk.data();
        ::pclose(pipe);
    }
    return text;
}

// Runs work on a thread that has joined the namespace.
void InNamespace(const std::string& name, const std::function<void()>& work) {
    std::thread runner([&] {
        const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        work();
    });
    runner.join();
}

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string id = std::to_string(::getpid() % 100000);
        m_lan = "vyra-lan-" + id;
        m_router = "vyra-rt-" + id;
        m_wan = "vyra-wan-" + id;
        if (Shell("ip netns add " + m_lan + " 2>/dev/null") != 0)
            GTEST_SKIP() << "cannot create network namespaces here (needs root)";
        m_made = true;
        if (Shell("which miniupnpd nft >/dev/null") != 0)
            GTEST_SKIP() << "miniupnpd or nft is not installed";
        const std::string inside = "vyi" + id, outside = "vyo" + id;
        const std::string script =
            "set -e\n"
            "ip netns add " +
            m_router +
            "\n"
            "ip netns add " +
            m_wan +
            "\n"
            "ip link add " +
            inside + "a type veth peer name " + inside +
            "b\n"
            "ip link set " +
            inside + "a netns " + m_lan +
            "\n"
            "ip link set " +
            inside + "b netns " + m_router +
            "\n"
            "ip link add " +
            outside + "a type veth peer name " + outside +
            "b\n"
            "ip link set " +
            outside + "a netns " + m_router +
            "\n"
            "ip link set " +
            outside + "b netns " + m_wan +
            "\n"
            "ip -n " +
            m_lan +
            " link set lo up\n"
            "ip -n " +
            m_lan + " addr add 192.0.2.10/24 dev " + inside +
            "a\n"
            "ip -n " +
            m_lan + " link set " + inside +
            "a up\n"
            "ip -n " +
            m_lan +
            " route add default via 192.0.2.1\n"
            "ip -n " +
            m_router +
            " link set lo up\n"
            "ip -n " +
            m_router + " addr add 192.0.2.1/24 dev " + inside +
            "b\n"
            "ip -n " +
            m_router + " link set " + inside +
            "b up\n"
            "ip -n " +
            m_router + " addr add 5.0.0.1/24 dev " + outside +
            "a\n"
            "ip -n " +
            m_router + " link set " + outside +
            "a up\n"
            "ip -n " +
            m_wan + " addr add 5.0.0.2/24 dev " + outside +
            "b\n"
            "ip -n " +
            m_wan + " link set " + outside +
            "b up\n"
            "ip netns exec " +
            m_router + " sysctl -qw net.ipv4.ip_forward=1\n";
        ASSERT_EQ(Shell(script), 0) << "namespace setup failed";
        const std::filesystem::path folder = m_folder.Path();
        std::ofstream(folder / "rules.nft")
            << "table inet filter {\n chain miniupnpd {\n }\n chain prerouting_miniupnpd {\n }\n"
               " chain postrouting_miniupnpd {\n }\n"
               " chain forward {\n  type filter hook forward priority 0; policy drop;\n"
               "  jump miniupnpd\n }\n"
               " chain prerouting {\n  type nat hook prerouting priority -100; policy accept;\n"
               "  jump prerouting_miniupnpd\n }\n"
               " chain postrouting {\n  type nat hook postrouting priority 100; policy accept;\n"
               "  jump postrouting_miniupnpd\n }\n}\n";
        ASSERT_EQ(Shell("ip netns exec " + m_router + " nft -f " + (folder / "rules.nft").string()),
                  0);
        m_inside = inside + "b";
        m_outside = outside + "a";
    }

    void StartRouter(bool upnp) {
        const std::filesystem::path conf = m_folder.Path() / "miniupnpd.conf";
        std::ofstream(conf) << "ext_ifname=" << m_outside << "\nlistening_ip=" << m_inside
                            << "\nenable_natpmp=yes\nenable_upnp=" << (upnp ? "yes" : "no")
                            << "\nsecure_mode=no\nsystem_uptime=yes\n"
                               "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                               "allow 1024-65535 192.0.2.0/24 1024-65535\n"
                               "deny 0-65535 0.0.0.0/0 0-65535\n";
        // A pid file of its own, so the routers of tests side by side all
        // start.
        ASSERT_EQ(Shell("ip netns exec " + m_router + " timeout 120 miniupnpd -d -P " +
                        (m_folder.Path() / "miniupnpd.pid").string() + " -f " + conf.string() +
                        " >" + (m_folder.Path() / "miniupnpd.log").string() + " 2>&1 &"),
                  0);
        std::this_thread::sleep_for(1s);  // miniupnpd opens its sockets
    }

    void TearDown() override {
        if (!m_made)
            return;
        Shell("ip netns pids " + m_router + " 2>/dev/null | xargs -r kill 2>/dev/null");
        for (const std::string& name : {m_lan, m_router, m_wan})
            Shell("ip netns del " + name + " 2>/dev/null");
    }

    // One request; each request posts exactly one notification of its kind
    // on the main queue, whatever the result.
    int Map(int port, bool tcp) {
        MainQueue::Shared().BindToCurrentThread();
        MainQueue::Shared().RunPending();
        int router = 0;
        int proxy = 0;
        const ObserverToken routerToken = NotificationCenter::Default().AddObserver(
            kAutoConfigRouterCompleteNotification, [&](const Notification&) { ++router; });
        const ObserverToken proxyToken = NotificationCenter::Default().AddObserver(
            kPublicProxyStatusNotification, [&](const Notification&) { ++proxy; });
        int result = -1;
        InNamespace(m_lan, [&] { result = AutoConfigRouter().AddPortRoute(port, tcp); });
        MainQueue::Shared().RunPending();
        EXPECT_EQ(router, tcp ? 0 : 1);
        EXPECT_EQ(proxy, tcp ? 1 : 0);
        return result;
    }

    std::string ReadLog() const {
        std::ifstream file(m_folder.Path() / "miniupnpd.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // SSDP searches the router has logged so far.
    size_t SearchesSeen() const {
        const std::string log = ReadLog();
        size_t count = 0;
        for (size_t at = log.find("M-SEARCH"); at != std::string::npos;
             at = log.find("M-SEARCH", at + 1))
            ++count;
        return count;
    }

    test::TempFolder m_folder{"vyra-router-test"};
    std::string m_lan, m_router, m_wan, m_inside, m_outside;
    bool m_made = false;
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
    EXPECT_EQ(Map(13003, false), RouterMapper::kMapped);
}

TEST_F(RouterTest, NatPmpAloneMaps) {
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
    InNamespace(m_lan, [] { AutoConfigRouter discovery; });
    const size_t perDiscovery = SearchesSeen() - before;
    ASSERT_GT(perDiscovery, 0u) << ReadLog();

    int port = 0;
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
        port = manager.GetMainSocket()->GetLocalPort();
        EXPECT_TRUE(manager.GetRouterMappingTime().has_value());
    });
    EXPECT_EQ(port, 13003);
    EXPECT_EQ(SearchesSeen() - before - perDiscovery, perDiscovery)
        << "one discovery for the search of four ports\n"
        << ReadLog();
}

}  // namespace
}  // namespace vyra
