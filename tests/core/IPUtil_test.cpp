/*
 * Checks how the IP versions of the configured name servers are worked out from a resolver file
 * and reported to analytics. Each test points the function at a path in a temporary folder, then
 * compares the returned availability with the event caught by an in-memory sink. A file without
 * servers and a file that can't be read are different results: the first reports "None", the
 * second returns no value and reports nothing.
 */
#include "core/IPUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/MemoryAnalyticsSink.h"
#include "core/PXAnalytics.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

class IPUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_path = (m_folder.Path() / "resolv.conf").string();
        PXAnalytics::startSession(m_sink);
    }
    void TearDown() override { PXAnalytics::stopSessionForTesting(); }

    void WriteResolvConf(const std::string& text) {
        // Mode "w" empties the file first, so each table row replaces the text of the row before.
        std::FILE* file = std::fopen(m_path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }

    // The "Versions" attribute of the one report since the last call, or
    // "(none)" when nothing was reported.
    std::string ReportedVersions() {
        // auto makes a copy, so the events outlive the Clear below, which keeps one row's report
        // out of the next.
        const auto events = m_sink->Events();
        m_sink->Clear();
        if (events.empty())
            return "(none)";
        EXPECT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "IP Version Availability");
        for (const auto& [key, value] : events[0].attributes) {
            // std::get throws if the attribute holds something other than a string, which also
            // fails the test.
            if (key == "Versions")
                return std::get<std::string>(value);
        }
        return "(no Versions)";
    }

    std::shared_ptr<MemoryAnalyticsSink> m_sink = std::make_shared<MemoryAnalyticsSink>();
    test::TempFolder m_folder{"vyra-resolv"};
    std::string m_path;
};

TEST_F(IPUtilTest, ReportsTheVersionsOfTheConfiguredServers) {
    const struct {
        const char* name;
        const char* text;
        bool ipv4;
        bool ipv6;
        const char* versions;
    } cases[] = {
        {"ipv4 only", "search example.org\nnameserver 10.255.255.53\n", true, false, "IPv4"},
        {"ipv6 only", "nameserver 2001:db8::53\nnameserver fe80::1%eth0\n", false, true, "IPv6"},
        {"both", "nameserver 192.0.2.53\nnameserver\t2001:db8::53 # comment\n", true, true,
         "IPv4 & IPv6"},
        {"none", "# no servers\nsearch example.org\n", false, false, "None"},
        {"empty file", "", false, false, "None"},
        // Only the first three servers count; an IPv6 fourth does not.
        {"fourth ignored",
         "nameserver 1.1.1.1\nnameserver 1.0.0.1\nnameserver 8.8.8.8\n"
         "nameserver 2001:db8::1\n",
         true, false, "IPv4"},
        // Lines the resolver would not take are not servers.
        {"not servers",
         "#nameserver 1.1.1.1\n nameserver 1.1.1.1\nnameservers 1.1.1.1\nnameserver bogus\n"
         "nameserver 2001:db8::1\r\n",
         false, true, "IPv6"},
    };
    // In the last row four lines are refused before the IPv6 server, which still counts, so
    // refused lines don't use up the three places. Its trailing \r doesn't spoil the address.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteResolvConf(c.text);
        const auto result =
            IPUtil::checkIPVersionAvailabilityWithReachabilityNetworkStatus(2, m_path);
        // Checked with ASSERT because the next line dereferences the result.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, (IPUtil::Availability{c.ipv4, c.ipv6}));
        EXPECT_EQ(ReportedVersions(), c.versions);
    }
}

TEST_F(IPUtilTest, UnreadableFileReportsNothing) {
    // Nothing was written to m_path in this test, so the file does not exist.
    EXPECT_FALSE(IPUtil::checkIPVersionAvailabilityWithReachabilityNetworkStatus(1, m_path));
    EXPECT_EQ(ReportedVersions(), "(none)");
    // A directory opens but cannot be read.
    EXPECT_FALSE(IPUtil::checkIPVersionAvailabilityWithReachabilityNetworkStatus(
        1, m_folder.Path().string()));
    EXPECT_EQ(ReportedVersions(), "(none)");
}

}  // namespace
}  // namespace vyra
