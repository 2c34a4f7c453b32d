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
        // An override set to an empty string counts as unset, so it cannot blank out a setting.
        return override != nullptr && *override != '\0' ? override : setting.built;
    }
    return {};
}

namespace {

std::optional<int> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

std::optional<HostAndPort> ParseHostAndPort(std::string_view text, int defaultPort) {
    std::string_view host = text;
    std::optional<int> port = defaultPort;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = ParsePort(rest.substr(1));
        }
    } else if (const size_t colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        host = text.substr(0, colon);
        port = ParsePort(text.substr(colon + 1));
    }
    if (host.empty() || !port)
        return std::nullopt;
    return HostAndPort{std::string(host), *port};
}

}  // namespace vyra
