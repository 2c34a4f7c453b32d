// The update feed as the updater reads it: any body, then the outcome of a
// check that received it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "app/SoftwareUpdater.h"
#include "app/UpdateFeed.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vyra;
    static ManualClock clock;
    static MainQueue queue(clock);
    static HttpClient client(queue, HttpClient::Options{});
    static SoftwareUpdater updater(client, "https://127.0.0.1:1/feed.json", "1.2.0.0",
                                   "https://127.0.0.1:1/download");

    HttpClient::Response response;
    response.status = 200;
    response.body.assign(reinterpret_cast<const char*>(data), size);
    const auto parsed = UpdateFeed::Parse(response.body);
    if (const auto* feed = std::get_if<UpdateFeed>(&parsed)) {
        // What the user may be sent to is always a web address.
        if (feed->url && !UpdateFeed::IsWebLink(*feed->url))
            __builtin_trap();
    }
    const auto result = updater.Evaluate(response);
    if (result.kind == SoftwareUpdater::Result::Kind::kUpdateAvailable &&
        !UpdateFeed::IsWebLink(result.downloadUrl))
        __builtin_trap();
    return 0;
}
