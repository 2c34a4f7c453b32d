// Addresses of outside services (rendezvous servers, cloud, watch alerts,
// web pages, downloads, the update feed): build settings, each overridable at run time by an
// environment variable of the same name so tests can point them at local
// peers. Safe from any thread as long as nobody changes the environment.
#pragma once

#include <string>
#include <string_view>

namespace vyra {

// The value for "VYRA_SERVER_HOST_1", "VYRA_SERVER_HOST_2",
// "VYRA_CLOUD_BASE_URL", "VYRA_WATCH_ALERT_BASE_URL", "VYRA_WEB_HOST",
// "VYRA_DOWNLOAD_URL" or "VYRA_UPDATE_FEED_URL": the environment variable when set and not empty, else
// the build setting. Empty for any other name.
std::string ServiceSetting(std::string_view name);

}  // namespace vyra
