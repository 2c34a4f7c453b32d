// Test scaffolding: a home router in network namespaces the test builds:
// LAN (this side, 192.0.2.10, its gateway the router), ROUTER (192.0.2.1
// inside, 5.0.0.1 outside, forwarding, with the nftables chains miniupnpd
// fills) and WAN (5.0.0.2). StartRouter runs miniupnpd (UPnP IGD and
// NAT-PMP) in ROUTER; InLan runs work on a thread inside LAN. Nothing leaves
// the machine; destruction stops what runs in the namespaces and deletes
// them. Needs root, ip, nft and miniupnpd; Setup says why when it cannot.
// Header-only; one thread at a time.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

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

#include "support/TestFolders.h"

namespace vyra::test {

class RouterNamespaces {
public:
    enum class Setup { kReady, kSkip, kFailed };

    RouterNamespaces() {
        const std::string id = std::to_string(::getpid() % 100000);
        m_lan = "vyra-lan-" + id;
        m_router = "vyra-rt-" + id;
        m_wan = "vyra-wan-" + id;
        m_inside = "vyi" + id;
        m_outside = "vyo" + id;
    }
    ~RouterNamespaces() {
        if (!m_made)
            return;
        Shell("ip netns pids " + m_router + " 2>/dev/null | xargs -r kill 2>/dev/null");
        for (const std::string& name : {m_lan, m_router, m_wan})
            Shell("ip netns del " + name + " 2>/dev/null");
    }
    RouterNamespaces(const RouterNamespaces&) = delete;
    RouterNamespaces& operator=(const RouterNamespaces&) = delete;

    // Builds the three namespaces; why is set unless kReady.
    Setup Build(std::string& why) {
        if (Shell("ip netns add " + m_lan + " 2>/dev/null") != 0) {
            why = "cannot create network namespaces here (needs root)";
            return Setup::kSkip;
        }
        m_made = true;
        if (Shell("which miniupnpd nft >/dev/null") != 0) {
            why = "miniupnpd or nft is not installed";
            return Setup::kSkip;
        }
        const std::string lan = "ip -n " + m_lan + " ";
        const std::string router = "ip -n " + m_router + " ";
        const std::string wan = "ip -n " + m_wan + " ";
        const std::string in = m_inside, out = m_outside;
        const std::string script =
            "set -e\n"
            "ip netns add " +
            m_router +
            "\n"
            "ip netns add " +
            m_wan +
            "\n"
            "ip link add " +
            in + "a type veth peer name " + in +
            "b\n"
            "ip link set " +
            in + "a netns " + m_lan +
            "\n"
            "ip link set " +
            in + "b netns " + m_router +
            "\n"
            "ip link add " +
            out + "a type veth peer name " + out +
            "b\n"
            "ip link set " +
            out + "a netns " + m_router +
            "\n"
            "ip link set " +
            out + "b netns " + m_wan + "\n" + lan + "link set lo up\n" + lan +
            "addr add 192.0.2.10/24 dev " + in + "a\n" + lan + "link set " + in + "a up\n" + lan +
            "route add default via 192.0.2.1\n" + router + "link set lo up\n" + router +
            "addr add 192.0.2.1/24 dev " + in + "b\n" + router + "link set " + in + "b up\n" +
            router + "addr add 5.0.0.1/24 dev " + out + "a\n" + router + "link set " + out +
            "a up\n" + wan + "addr add 5.0.0.2/24 dev " + out + "b\n" + wan + "link set " + out +
            "b up\n"
            "ip netns exec " +
            m_router + " sysctl -qw net.ipv4.ip_forward=1\n";
        if (Shell(script) != 0) {
            why = "namespace setup failed";
            return Setup::kFailed;
        }
        const std::filesystem::path rules = m_folder.Path() / "rules.nft";
        std::ofstream(rules)
            << "table inet filter {\n chain miniupnpd {\n }\n chain prerouting_miniupnpd {\n }\n"
               " chain postrouting_miniupnpd {\n }\n"
               " chain forward {\n  type filter hook forward priority 0; policy drop;\n"
               "  jump miniupnpd\n }\n"
               " chain prerouting {\n  type nat hook prerouting priority -100; policy accept;\n"
               "  jump prerouting_miniupnpd\n }\n"
               " chain postrouting {\n  type nat hook postrouting priority 100; policy accept;\n"
               "  jump postrouting_miniupnpd\n }\n}\n";
        if (Shell("ip netns exec " + m_router + " nft -f " + rules.string()) != 0) {
            why = "the router's nftables rules were refused";
            return Setup::kFailed;
        }
        return Setup::kReady;
    }

    // miniupnpd in ROUTER, NAT-PMP always, UPnP when upnp.
    bool StartRouter(bool upnp) {
        const std::filesystem::path conf = m_folder.Path() / "miniupnpd.conf";
        std::ofstream(conf) << "ext_ifname=" << m_outside << "a\nlistening_ip=" << m_inside
                            << "b\nenable_natpmp=yes\nenable_upnp=" << (upnp ? "yes" : "no")
                            << "\nsecure_mode=no\nsystem_uptime=yes\n"
                               "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                               "allow 1024-65535 192.0.2.0/24 1024-65535\n"
                               "deny 0-65535 0.0.0.0/0 0-65535\n";
        // A pid file of its own, so the routers of tests side by side all
        // start.
        if (Shell("ip netns exec " + m_router + " timeout 120 miniupnpd -d -P " +
                  (m_folder.Path() / "miniupnpd.pid").string() + " -f " + conf.string() + " >" +
                  (m_folder.Path() / "miniupnpd.log").string() + " 2>&1 &") != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));  // miniupnpd opens its sockets
        return true;
    }

    // Runs work on a thread that has joined LAN; false when it could not.
    bool InLan(const std::function<void()>& work) const { return InNamespace(m_lan, work); }

    const std::string& Lan() const { return m_lan; }
    const std::string& Router() const { return m_router; }

    std::string ReadLog() const {
        std::ifstream file(m_folder.Path() / "miniupnpd.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    static int Shell(const std::string& command) { return std::system(command.c_str()); }

    static std::string Output(const std::string& command) {
        std::string text;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 512> chunk;
            while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) text += chunk.data();
            ::pclose(pipe);
        }
        return text;
    }

private:
    static bool InNamespace(const std::string& name, const std::function<void()>& work) {
        bool joined = false;
        std::thread runner([&] {
            const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd == -1)
                return;
            const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (!entered)
                return;
            joined = true;
            work();
        });
        runner.join();
        return joined;
    }

    TempFolder m_folder{"vyra-router-test"};
    std::string m_lan, m_router, m_wan, m_inside, m_outside;
    bool m_made = false;
};

}  // namespace vyra::test
