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
        EXPECT_EQ(ServiceSetting(service.name), "127.0.0.1:18080");
        unsetenv(service.name);
    }
}

TEST(ServiceConfigTest, UnknownNamesAreEmpty) {
    setenv("VYRA_OTHER", "value", 1);
    EXPECT_EQ(ServiceSetting("VYRA_OTHER"), "");
    EXPECT_EQ(ServiceSetting("VYRA_WEB"), "");
    EXPECT_EQ(ServiceSetting(""), "");
    unsetenv("VYRA_OTHER");
}

}  // namespace
}  // namespace vyra
