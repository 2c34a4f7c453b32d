// Addresses of outside services (rendezvous servers, cloud, watch alerts,
// web pages, downloads, the update feed): build settings, each overridable at run time by an
// environment variable of the same name so tests can point them at local
// peers. Safe from any thread as long as nobody changes the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyra {

// The value for "VYRA_SERVER_HOST_1", "VYRA_SERVER_HOST_2",
// "VYRA_CLOUD_BASE_URL", "VYRA_WATCH_ALERT_BASE_URL", "VYRA_WEB_HOST",
// "VYRA_DOWNLOAD_URL" or "VYRA_UPDATE_FEED_URL": the environment variable when set and not empty, else
// the build setting. Empty for any other name.
std::string ServiceSetting(std::string_view name);

// A host with its port, as a rendezvous-server setting names it.
struct HostAndPort {
    std::string host;
    int port = 0;
    bool operator==(const HostAndPort&) const = default;
};

// "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address (more
// than one colon) is a host without a port. Without a port, defaultPort.
// nullopt for an empty host, a port that is not 1..65535 in decimal
// digits, or text after "]" that is not ":port".
std::optional<HostAndPort> ParseHostAndPort(std::string_view text, int defaultPort);

}  // namespace vyra
