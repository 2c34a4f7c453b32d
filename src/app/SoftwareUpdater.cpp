/*
 * Fetches the update feed, keeping track of one request at a time, and turns the reply into one of
 * three outcomes. Check starts the request and remembers its id; the reply handler forgets the id,
 * has Evaluate judge the reply and passes the result to the caller. Evaluate changes no state, so
 * it can be run on a prepared response without the network.
 */
#include "app/SoftwareUpdater.h"

#include <utility>
#include <variant>

#include "app/DottedVersion.h"
#include "app/UpdateFeed.h"
#include "core/Bundle.h"
#include "core/ServiceConfig.h"

namespace vyra {
namespace {

SoftwareUpdater::Result Failure(std::string text) {
    SoftwareUpdater::Result result;
    result.kind = SoftwareUpdater::Result::Kind::kFailed;
    result.error = std::move(text);
    return result;
}

const char* FeedErrorText(UpdateFeed::Error error) {
    switch (error) {
        case UpdateFeed::Error::kTooLarge:
            return "The update information is too large.";
        case UpdateFeed::Error::kUnsafeLink:
            return "The update information names a download page that is not a web address.";
        case UpdateFeed::Error::kNotValid:
            break;
    }
    return "The update information could not be read.";
}

}  // namespace

SoftwareUpdater::SoftwareUpdater(HttpClient& client)
    : SoftwareUpdater(client, ServiceSetting("VYRA_UPDATE_FEED_URL"), GetBundleVersionString(),
                      ServiceSetting("VYRA_DOWNLOAD_URL")) {}

SoftwareUpdater::SoftwareUpdater(HttpClient& client, std::string feedUrl,
                                 std::string currentVersion, std::string defaultDownloadUrl)
    : m_client(client),
      m_feedUrl(std::move(feedUrl)),
      m_currentVersion(std::move(currentVersion)),
      m_defaultDownloadUrl(std::move(defaultDownloadUrl)) {}

SoftwareUpdater::~SoftwareUpdater() {
    // The reply handler captures this, so a pending request must not outlive the object.
    CancelRunning();
}

void SoftwareUpdater::Check(Completion completion) {
    CancelRunning();
    HttpClient::Request request;
    request.url = m_feedUrl;
    request.headers.emplace_back("Accept", "application/json");
    m_running =
        m_client.Start(std::move(request),
                       [this, completion = std::move(completion)](HttpClient::Response response) {
                           // Cleared before the completion runs, because the completion may call
                           // Check again: clearing afterwards would erase the new request's id.
                           m_running.reset();
                           completion(Evaluate(response));
                       });
}

SoftwareUpdater::Result SoftwareUpdater::Evaluate(const HttpClient::Response& response) const {
    if (response.failed)
        return Failure("Could not check for updates: " + response.errorDescription);
    const auto parsed = UpdateFeed::Parse(response.body);
    if (const auto* error = std::get_if<UpdateFeed::Error>(&parsed))
        return Failure(FeedErrorText(*error));
    const auto& feed = std::get<UpdateFeed>(parsed);
    const auto current = DottedVersion::Parse(m_currentVersion);
    Result result;
    if (current && feed.version <= *current) {
        result.kind = Result::Kind::kUpToDate;
        return result;
    }
    const std::string& link = feed.url ? *feed.url : m_defaultDownloadUrl;
    // The default link is tested as well as the feed's own, so neither reaches the user unless it
    // is a web link.
    if (!UpdateFeed::IsWebLink(link))
        return Failure(FeedErrorText(UpdateFeed::Error::kUnsafeLink));
    result.kind = Result::Kind::kUpdateAvailable;
    result.version = feed.versionText;
    result.downloadUrl = link;
    return result;
}

void SoftwareUpdater::CancelRunning() {
    if (m_running)
        m_client.Cancel(*std::exchange(m_running, std::nullopt));
}

}  // namespace vyra
