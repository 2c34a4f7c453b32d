/*
 * Checks where a service setting comes from and how a server setting is split into host and port.
 * Both functions are driven from tables, and the tests that change the process environment unset
 * the variables again.
 */
#include "core/ServiceConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "BuildConfig.h"

namespace vyra {
namespace {

struct Named {
    const char* name;
    const char* built;
};

// Pairs each variable's name with the build's value for it, so a setting listed here is checked
// both with and without an override.
constexpr Named kServices[] = {
    {"VYRA_SERVER_HOST_1", VYRA_SERVER_HOST_1},
    {"VYRA_SERVER_HOST_2", VYRA_SERVER_HOST_2},
    {"VYRA_CLOUD_BASE_URL", VYRA_CLOUD_BASE_URL},
    {"VYRA_WATCH_ALERT_BASE_URL", VYRA_WATCH_ALERT_BASE_URL},
    {"VYRA_WEB_HOST", VYRA_WEB_HOST},
    {"VYRA_DOWNLOAD_URL", VYRA_DOWNLOAD_URL},
    {"VYRA_UPDATE_FEED_URL", VYRA_UPDATE_FEED_URL},
};

TEST(ServiceConfigTest, BuildSettingUnlessTheEnvironmentOverrides) {
    for (const Named& service : kServices) {
        unsetenv(service.name);
        EXPECT_EQ(ServiceSetting(service.name), service.built);
        setenv(service.name, "", 1);  // empty counts as unset
        EXPECT_EQ(ServiceSetting(service.name), service.built);
        setenv(service.name, "127.0.0.1:18080", 1);
        // The override comes back as written, even for settings that otherwise hold a URL.
        EXPECT_EQ(ServiceSetting(service.name), "127.0.0.1:18080");
        unsetenv(service.name);
    }
}

TEST(ServiceConfigTest, UnknownNamesAreEmpty) {
    setenv("VYRA_OTHER", "value", 1);
    EXPECT_EQ(ServiceSetting("VYRA_OTHER"), "");
    // The start of a known name, VYRA_WEB_HOST, is not enough for a match.
    EXPECT_EQ(ServiceSetting("VYRA_WEB"), "");
    EXPECT_EQ(ServiceSetting(""), "");
    unsetenv("VYRA_OTHER");
}

TEST(ServiceConfigTest, ServerSettingsNameAHostAndOptionallyAPort) {
    const struct {
        const char* text;
        std::optional<HostAndPort> parsed;
    } cases[] = {
        {"rendezvous.example.com", HostAndPort{"rendezvous.example.com", 13613}},
        {"127.0.0.1:40000", HostAndPort{"127.0.0.1", 40000}},
        {"server.test:1", HostAndPort{"server.test", 1}},
        {"[::1]:40001", HostAndPort{"::1", 40001}},
        {"[2001:db8::7]", HostAndPort{"2001:db8::7", 13613}},
        {"2001:db8::7", HostAndPort{"2001:db8::7", 13613}},
        {"", std::nullopt},
        {":40000", std::nullopt},
        {"host:", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:12ab", std::nullopt},
        {"host:-1", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[]:40000", std::nullopt},
    };
    // 13613 is the default that applies when the text has no port. An IPv6 address needs brackets
    // to carry a port; without them its colons all belong to the host. Ports run from 1 to 65535,
    // and a colon with no valid port after it rejects the whole text.
    for (const auto& c : cases) EXPECT_EQ(ParseHostAndPort(c.text, 13613), c.parsed) << c.text;
}

}  // namespace
}  // namespace vyra
