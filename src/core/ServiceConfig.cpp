#include "core/ServiceConfig.h"

#include <cstdlib>

#include "BuildConfig.h"

namespace vyra {
namespace {

struct Setting {
    const char* name;
    const char* built;
};

constexpr Setting kSettings[] = {
    {"VYRA_SERVER_HOST_1", VYRA_SERVER_HOST_1},
    {"VYRA_SERVER_HOST_2", VYRA_SERVER_HOST_2},
    {"VYRA_CLOUD_BASE_URL", VYRA_CLOUD_BASE_URL},
    {"VYRA_WATCH_ALERT_BASE_URL", VYRA_WATCH_ALERT_BASE_URL},
    {"VYRA_WEB_HOST", VYRA_WEB_HOST},
    {"VYRA_DOWNLOAD_URL", VYRA_DOWNLOAD_URL},
    {"VYRA_UPDATE_FEED_URL", VYRA_UPDATE_FEED_URL},
};

}  // namespace

std::string ServiceSetting(std::string_view name) {
    for (const Setting& setting : kSettings) {
        if (name != setting.name)
            continue;
        const char* override = std::getenv(setting.name);
        return override != nullptr && *override != '\0' ? override : setting.built;
    }
    return {};
}

}  // namespace vyra
