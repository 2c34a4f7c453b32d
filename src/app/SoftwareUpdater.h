// "Check For Updates...": reads the update feed (the VYRA_UPDATE_FEED_URL
// setting) through the HTTP client, compares its version with this build's
// and says whether an update exists and where to download it. Nothing is
// downloaded or run; Linux users update through their package manager.
// Main thread only: Check and the destructor run there, and so does the
// completion (the client's queue must be the main queue).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/HttpClient.h"

namespace vyra {

class SoftwareUpdater {
public:
    struct Result {
        enum class Kind { kUpToDate, kUpdateAvailable, kFailed };
        Kind kind = Kind::kFailed;
        std::string version;      // kUpdateAvailable: the newer version
        std::string downloadUrl;  // kUpdateAvailable: its download page
        std::string error;        // kFailed: a text for the user
    };
    using Completion = std::function<void(Result)>;

    // The feed address and this build's version from the build settings.
    explicit SoftwareUpdater(HttpClient& client);
    SoftwareUpdater(HttpClient& client, std::string feedUrl, std::string currentVersion,
                    std::string defaultDownloadUrl);
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // A user-initiated check; a check still running is dropped for it.
    void Check(Completion completion);

    // The outcome of a feed's reply; the part of Check after the network.
    Result Evaluate(const HttpClient::Response& response) const;

private:
    void CancelRunning();

    HttpClient& m_client;
    const std::string m_feedUrl;
    const std::string m_currentVersion;
    const std::string m_defaultDownloadUrl;
    std::optional<HttpClient::RequestId> m_running;
};

}  // namespace vyra
