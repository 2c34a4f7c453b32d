// The update check against lighttpd on 127.0.0.1 serving feeds as files,
// through the real HTTP client; the feed parser's refusals as a table.
#include "app/SoftwareUpdater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/UpdateFeed.h"
#include "peers/CameraWebServers.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"

namespace vyra {
namespace {

using Kind = SoftwareUpdater::Result::Kind;

// Four parts, while the feeds below carry one to three. Parts compare as numbers and absent ones
// count as zero: 1.10 is newer because 10 exceeds 9, and 1.9 is the same version.
constexpr const char* kCurrent = "1.9.0.0";
constexpr const char* kBuildPage = "https://www.example.test/download";

TEST(UpdateFeedTest, OnlyWebLinksAreDownloadPages) {
    for (const char* good : {"https://h/", "http://h", "HTTPS://www.example.test/get?v=2#x",
                             "http://127.0.0.1:8080/dl"}) {
        EXPECT_TRUE(UpdateFeed::IsWebLink(good)) << good;
    }
    // Refused are an empty host, any scheme other than http and https, a missing scheme, and
    // blanks or control characters. The httpsx entry shows that a scheme merely beginning with
    // https is not enough.
    for (const char* bad : {"", "https://", "http:///path", "file:///etc/passwd",
                            "javascript:alert(1)", "ftp://h/", "https://h/a b", "https://h/\n",
                            "https://h/\x7f", "//h/", "h/dl", "data:text/html,x", "httpsx://h/"}) {
        EXPECT_FALSE(UpdateFeed::IsWebLink(bad)) << bad;
    }
    // The prefix is 10 bytes long, so this link has exactly kMaxUrlBytes bytes and still passes;
    // the next one is a single byte longer and fails.
    EXPECT_TRUE(
        UpdateFeed::IsWebLink("https://h/" + std::string(UpdateFeed::kMaxUrlBytes - 10, 'a')));
    EXPECT_FALSE(
        UpdateFeed::IsWebLink("https://h/" + std::string(UpdateFeed::kMaxUrlBytes - 9, 'a')));
}

class SoftwareUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the server is not started and the test body does not
        // run.
        if (!testing::LighttpdCameraServer::Available())
            GTEST_SKIP() << "lighttpd is missing (scripts/setup installs it)";
        ASSERT_TRUE(m_server.Start());
    }

    // Runs the main queue until the completion filled the outcome.
    bool RunQueueUntil(const std::optional<SoftwareUpdater::Result>& outcome) {
        // The limit uses the real clock because m_clock stands still unless advanced, while the
        // HTTP exchange takes real time. The short wait below lets the loop look at the limit
        // again even when no work arrives.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!outcome && std::chrono::steady_clock::now() < end) {
            m_queue.WaitForWork(std::chrono::milliseconds(10));
            m_queue.RunPending();
        }
        return outcome.has_value();
    }

    SoftwareUpdater::Result CheckFeed(const std::string& url) {
        SoftwareUpdater updater(m_client, url, kCurrent, kBuildPage);
        std::optional<SoftwareUpdater::Result> outcome;
        updater.Check([&](SoftwareUpdater::Result result) { outcome = std::move(result); });
        EXPECT_TRUE(RunQueueUntil(outcome)) << url;
        // After a time-out the failure is already recorded; the default result keeps callers from
        // reading an empty optional.
        return outcome.value_or(SoftwareUpdater::Result{});
    }

    // Members are built in this order and destroyed in reverse: the queue needs the clock and the
    // client needs the queue.
    ManualClock m_clock;
    MainQueue m_queue{m_clock};
    HttpClient m_client{m_queue, {}};
    testing::LighttpdCameraServer m_server{testing::LighttpdCameraServer::Auth::kNone, "", ""};
};

TEST_F(SoftwareUpdaterTest, FeedsServedByAWebServer) {
    struct Case {
        const char* name;
        std::string feed;
        Kind kind;
        std::string version;
        std::string link;
        std::string error;
    };
    // Apart from its size this is a well-formed feed with a newer version, so only the limit can
    // refuse it. The padding alone fills kMaxBytes and the text around it goes over.
    const std::string tooLarge =
        R"({"version":"2.0","padding":")" + std::string(UpdateFeed::kMaxBytes, 'x') + "\"}";
    const std::string unsafe =
        "The update information names a download page that is not a web address.";
    const std::string unreadable = "The update information could not be read.";
    // A failed check reports neither version nor link, even where the feed's version was readable,
    // as in the two link cases. The script link needs the raw string delimiter j because its text
    // contains a parenthesis followed by a quote, which would end a plain raw string.
    const Case cases[] = {
        {"newer", R"({"version":"1.10","url":"https://dl.example.test/1.10"})",
         Kind::kUpdateAvailable, "1.10", "https://dl.example.test/1.10", ""},
        {"newer without a link", R"({"version":"2.0.1","notes":"x"})", Kind::kUpdateAvailable,
         "2.0.1", kBuildPage, ""},
        {"same", R"({"version":"1.9","url":"https://dl.example.test/"})", Kind::kUpToDate, "", "",
         ""},
        {"older", R"({"version":"1.8.99","url":"https://dl.example.test/"})", Kind::kUpToDate, "",
         "", ""},
        {"garbage", "<html>not a feed</html>", Kind::kFailed, "", "", unreadable},
        {"not an object", R"(["1.10"])", Kind::kFailed, "", "", unreadable},
        {"version not a text", R"({"version":2})", Kind::kFailed, "", "", unreadable},
        {"version with a suffix", R"({"version":"2.0-rc1"})", Kind::kFailed, "", "", unreadable},
        {"link not a text", R"({"version":"2.0","url":7})", Kind::kFailed, "", "", unreadable},
        {"file link", R"({"version":"2.0","url":"file:///etc/passwd"})", Kind::kFailed, "", "",
         unsafe},
        {"script link", R"j({"version":"2.0","url":"javascript:alert(1)"})j", Kind::kFailed, "", "",
         unsafe},
        {"oversize", tooLarge, Kind::kFailed, "", "", "The update information is too large."},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own for each case, feed0.json to feed11.json, so that no case can be
        // answered with an earlier one's document.
        const std::string name = "feed" + std::to_string(index++) + ".json";
        ASSERT_TRUE(m_server.AddDocument(name, c.feed));
        const auto result = CheckFeed(m_server.Url("/" + name));
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.version, c.version);
        EXPECT_EQ(result.downloadUrl, c.link);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST_F(SoftwareUpdaterTest, AMissingFeedOrServerIsAnError) {
    auto result = CheckFeed(m_server.Url("/missing.json"));
    EXPECT_EQ(result.kind, Kind::kFailed);
    EXPECT_EQ(result.error, "Could not check for updates: Request failed with status 404.");

    // Nothing listens on this port, so the failure comes from the connection and not from an HTTP
    // status. Its wording may differ between systems, hence only the prefix and the presence of
    // some text after it are checked.
    const uint16_t closed = testing::PickFreePort();
    result = CheckFeed("http://127.0.0.1:" + std::to_string(closed) + "/feed.json");
    EXPECT_EQ(result.kind, Kind::kFailed);
    EXPECT_EQ(result.error.rfind("Could not check for updates: ", 0), 0u) << result.error;
    EXPECT_GT(result.error.size(), std::string("Could not check for updates: ").size());
}

TEST_F(SoftwareUpdaterTest, ANewCheckReplacesTheRunningOne) {
    ASSERT_TRUE(m_server.AddDocument("feed.json", R"({"version":"3"})"));
    SoftwareUpdater updater(m_client, m_server.Url("/feed.json"), kCurrent, kBuildPage);
    int firstCalls = 0;
    std::optional<SoftwareUpdater::Result> second;
    // Both checks start before the queue runs, so the second one finds the first still without a
    // delivered result. The replaced completion is dropped, not called with an error.
    updater.Check([&](SoftwareUpdater::Result) { ++firstCalls; });
    updater.Check([&](SoftwareUpdater::Result result) { second = std::move(result); });
    ASSERT_TRUE(RunQueueUntil(second));
    EXPECT_EQ(second->kind, Kind::kUpdateAvailable);
    EXPECT_EQ(firstCalls, 0);
}

}  // namespace
}  // namespace vyra
