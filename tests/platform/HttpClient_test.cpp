/*
 * Checks the HTTP client without any server: the static helpers are called directly, while the
 * request tests use URL schemes the client refuses, so each request fails by itself. A completion
 * reaches its callback through the MainQueue handed to the client, not from inside Start. The
 * fixture therefore keeps running that queue on the test's thread until a captured flag or
 * optional is filled, and the callbacks can write to plain locals.
 */
#include "platform/HttpClient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "platform/ManualClock.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

TEST(HttpClientTest, FormEncodeEscapesBothSides) {
    // A space becomes %20 rather than +, and a literal + becomes %2B, since form decoders read a
    // bare + as a space.
    EXPECT_EQ(HttpClient::FormEncode({{"email", "a+b@x.com"}, {"pass word", "p&q=r"}}),
              "email=a%2Bb%40x.com&pass%20word=p%26q%3Dr");
    EXPECT_EQ(HttpClient::FormEncode({}), "");
}

TEST(HttpClientTest, ResolveJoinsBaseAndPath) {
    EXPECT_EQ(HttpClient::Resolve("https://h/api/", "login.php"), "https://h/api/login.php");
    EXPECT_EQ(HttpClient::Resolve("https://h/api", "login.php"), "https://h/api/login.php");
}

TEST(HttpClientTest, UploadFileKeepsWhatWasOpened) {
    test::TempFolder folder("vyra-http");
    const std::string path = folder.Path().string() + "/clip.webm";
    std::ofstream(path) << "12345";
    auto file = HttpClient::UploadFile::Open(path);
    ASSERT_NE(file, nullptr);
    // Unlinking removes just the name. The open descriptor keeps the inode alive, so the size and
    // the bytes stay readable below.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(file->Size(), 5u);
    EXPECT_EQ(file->FileName(), "clip.webm");
    char buffer[5];
    EXPECT_EQ(pread(file->Descriptor(), buffer, 5, 0), 5);

    // The name was unlinked above, so a fresh Open finds nothing and returns null instead of an
    // object.
    EXPECT_EQ(HttpClient::UploadFile::Open(path), nullptr);
    EXPECT_EQ(HttpClient::UploadFile::Open(folder.Path().string()), nullptr);  // not a file
    auto part = HttpClient::FormPart::File("video", file);
    EXPECT_EQ(part.fileName, "clip.webm");
    // The content is the text "12345", so the type can only have come from the .webm extension.
    EXPECT_EQ(part.contentType, "video/webm");
}

TEST(HttpClientTest, HeaderValuesIgnoreCase) {
    HttpClient::Response response;
    response.headers = {{"Set-Cookie", "a=1"}, {"Content-Type", "x"}, {"set-cookie", "b=2"}};
    EXPECT_EQ(response.HeaderValues("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
}

class HttpClientQueueTest : public ::testing::Test {
protected:
    template <typename Pred>
    bool PumpUntil(Pred done) {
        // The limit is real time, because the manual clock stands still and would never reach a
        // deadline.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            m_queue.RunPending();
            if (done())
                return true;
            m_queue.WaitForWork(std::chrono::milliseconds(5));
        }
        return false;
    }
    ManualClock m_clock;
    // Built from m_clock, so it has to be declared after it; it is then also destroyed first.
    MainQueue m_queue{m_clock};
};

TEST_F(HttpClientQueueTest, OnlyHttpAndHttpsAreSpoken) {
    HttpClient client(m_queue, {});
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        std::optional<HttpClient::Response> outcome;
        HttpClient::Request request;
        request.url = url;
        client.Start(request,
                     [&](HttpClient::Response response) { outcome = std::move(response); });
        // The callback writes to a local of this iteration, so it has to run before the iteration
        // ends.
        ASSERT_TRUE(PumpUntil([&] { return outcome.has_value(); }));
        EXPECT_TRUE(outcome->failed);
        EXPECT_EQ(outcome->status, 0);
        EXPECT_TRUE(outcome->body.empty());
    }
}

TEST_F(HttpClientQueueTest, ACancelledRequestNeverCompletes) {
    HttpClient client(m_queue, {});
    bool called = false;
    HttpClient::Request request;
    request.url = "file:///etc/hostname";
    const auto id = client.Start(request, [&](HttpClient::Response) { called = true; });
    client.Cancel(id);
    // A second request completes after the first would have.
    std::optional<HttpClient::Response> second;
    client.Start(request, [&](HttpClient::Response response) { second = std::move(response); });
    ASSERT_TRUE(PumpUntil([&] { return second.has_value(); }));
    // Runs anything still queued, so that a late callback of the cancelled request would show in
    // the check below.
    m_queue.RunPending();
    EXPECT_FALSE(called);
}

TEST_F(HttpClientQueueTest, CompletionsRunOnlyFromTheQueue) {
    HttpClient client(m_queue, {});
    bool called = false;
    HttpClient::Request request;
    request.url = "ftp://127.0.0.1/";
    client.Start(request, [&](HttpClient::Response) { called = true; });
    // Nothing has run the queue since Start, so the flag must still be false even if the request
    // has already failed.
    EXPECT_FALSE(called);
    ASSERT_TRUE(PumpUntil([&] { return called; }));
}

}  // namespace
}  // namespace vyra
