// The HTTP client against the TLS test server: trust, redirects, multipart
// forms, status failures and the body cap; and its answers to Basic and
// Digest challenges against lighttpd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "peers/CameraWebServers.h"
#include "peers/CloudTestServer.h"
#include "platform/HttpClient.h"
#include "platform/ManualClock.h"
#include "support/TestFolders.h"

namespace vyra::testing {
namespace {

// Each test makes its own client on the fixture's queue and sends requests to a fresh TLS server,
// whose log of received requests shows what really went over the wire. Run() makes the
// asynchronous client look synchronous by turning the queue until the response is there.
class CloudHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.IsRunning()) << "python3 or openssl missing"; }

    HttpClient::Options Trusting() const {
        HttpClient::Options options;
        // The server's certificate comes from its own test authority, so a client without this
        // file has no ground to accept it.
        options.caFile = m_server.CaFile();
        return options;
    }
    std::optional<HttpClient::Response> Run(HttpClient& client, HttpClient::Request request) {
        std::optional<HttpClient::Response> outcome;
        client.Start(std::move(request),
                     [&](HttpClient::Response response) { outcome = std::move(response); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The response is delivered through m_queue, so nothing arrives unless this loop runs it.
        // Each wait lasts at most 5 ms, so the 15 s limit is checked often. An empty result means
        // that no response came in time, which is different from a response marked failed.
        while (!outcome && std::chrono::steady_clock::now() < end) {
            m_queue.WaitForWork(std::chrono::milliseconds(5));
            m_queue.RunPending();
        }
        return outcome;
    }
    HttpClient::Request Get(const std::string& path) {
        HttpClient::Request request;
        // The two are joined without a separator, so callers pass "login.php" and not
        // "/login.php".
        request.url = m_server.BaseUrl() + path;
        return request;
    }

    CloudTestServer m_server;
    ManualClock m_clock;
    // The queue is built on the clock and so must be declared after it. The clients are locals of
    // the tests and are gone before either.
    MainQueue m_queue{m_clock};
};

TEST_F(CloudHttpClientTest, OnlyATrustedCertificateIsAccepted) {
    HttpClient trusting(m_queue, Trusting());
    auto ok = Run(trusting, Get("login.php"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->status, 403);  // reached the server: no credentials

    HttpClient untrusting(m_queue, {});
    auto refused = Run(untrusting, Get("login.php"));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->failed);
    // Status 0 means that no HTTP reply was received, as the TLS handshake was refused.
    EXPECT_EQ(refused->status, 0);
    // The one request is the trusting client's; the refused connection never got as far as sending
    // its own.
    EXPECT_EQ(m_server.Requests().size(), 1u);
}

TEST_F(CloudHttpClientTest, RedirectsAreFollowedOnlyToHttps) {
    HttpClient client(m_queue, Trusting());
    const std::string port = std::to_string(m_server.Port());
    ASSERT_TRUE(m_server.Script("to_http", 302, "", 1,
                                {{"Location", "http://127.0.0.1:" + port + "/target"}}));
    auto plain = Run(client, Get("to_http"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->failed);
    // Refused by the client before any connection, not by the server.
    EXPECT_NE(plain->errorDescription.find("not supported"), std::string::npos)
        << plain->errorDescription;
    // Only to_http itself was logged, so the redirect's target was not asked for.
    EXPECT_EQ(m_server.Requests().size(), 1u);

    // The same host and port, now over https, so the certificate accepted for the first request
    // also holds for the second.
    ASSERT_TRUE(m_server.Script("to_https", 302, "", 1,
                                {{"Location", "https://127.0.0.1:" + port + "/target"}}));
    ASSERT_TRUE(m_server.Script("target", 200, "arrived"));
    auto secure = Run(client, Get("to_https"));
    ASSERT_TRUE(secure.has_value());
    EXPECT_FALSE(secure->failed);
    EXPECT_EQ(secure->body, "arrived");
}

TEST_F(CloudHttpClientTest, StatusFailuresKeepTheBodyAndHeaders) {
    HttpClient client(m_queue, Trusting());
    ASSERT_TRUE(m_server.Script("x.php", 401, R"({"alertTitle":"T"})", 1,
                                {{"Set-Cookie", "session=abc; Path=/"}}));
    auto outcome = Run(client, Get("x.php"));
    ASSERT_TRUE(outcome.has_value());
    // A 401 counts as failed although the exchange itself completed, so callers must look at
    // status to tell it from a connection that broke.
    EXPECT_TRUE(outcome->failed);
    EXPECT_EQ(outcome->status, 401);
    EXPECT_EQ(outcome->body, R"({"alertTitle":"T"})");
    // The server sent Set-Cookie and the lookup uses lower case, so names are matched without
    // regard to case. The result is a list because a header may occur more than once.
    EXPECT_EQ(outcome->HeaderValues("set-cookie"), std::vector<std::string>{"session=abc; Path=/"});
}

TEST_F(CloudHttpClientTest, ABodyOverTheCapFails) {
    HttpClient::Options options = Trusting();
    options.maxBodyBytes = 1000;
    HttpClient client(m_queue, options);
    ASSERT_TRUE(m_server.Script("big", 200, std::string(5000, 'x')));
    auto outcome = Run(client, Get("big"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->failed);
    // Of the 5000 bytes even the first 1000 are not handed over, so a caller cannot take a cut-off
    // body for a whole one.
    EXPECT_TRUE(outcome->body.empty());
}

TEST_F(CloudHttpClientTest, MultipartPartsArriveInOrderWithFileParts) {
    test::TempFolder folder("vyra-http-form");
    const std::string path = folder.Path().string() + "/clip.webm";
    // The stream is a temporary and closes at the end of this statement, so all 300000 bytes are
    // in the file before it is opened for upload.
    std::ofstream(path, std::ios::binary) << std::string(300000, 'v');
    auto file = HttpClient::UploadFile::Open(path);
    ASSERT_NE(file, nullptr);
    HttpClient client(m_queue, Trusting());
    HttpClient::Request request = Get("form");
    request.method = "POST";
    request.headers.emplace_back("Cookie", "a=1");
    request.form.push_back(HttpClient::FormPart::File("video", file));
    // The length 3 is given because the data starts with a zero byte; taken as a C string it would
    // be empty.
    request.form.push_back(HttpClient::FormPart::Bytes("blob", "blob", "application/octet-stream",
                                                       std::string("\0\1\2", 3)));
    request.form.push_back(HttpClient::FormPart::Field("name", "Caf\xc3\xa9"));
    auto outcome = Run(client, request);
    ASSERT_TRUE(outcome.has_value());
    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& parts = requests[0]["parts"];
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]["name"], "video");
    // Only the last part of the path is sent as the file name, not the temporary folder.
    EXPECT_EQ(parts[0]["filename"], "clip.webm");
    EXPECT_EQ(parts[0]["size"], 300000);
    EXPECT_EQ(parts[1]["name"], "blob");
    EXPECT_EQ(parts[1]["size"], 3);
    EXPECT_EQ(parts[2]["value"], "Caf\xc3\xa9");
    EXPECT_EQ(requests[0]["cookie"], "a=1");
}

// A POST through each challenge: the body must arrive whole after the
// challenge is answered, and a wrong password meets a second challenge that
// ends the request.
TEST(HttpClientCredentialsTest, BasicAndDigestChallengesAreAnsweredOnce) {
    if (!LighttpdCameraServer::Available())
        GTEST_SKIP() << "lighttpd, htpasswd or ffmpeg is missing (scripts/setup installs them)";
    using Auth = LighttpdCameraServer::Auth;
    // The colon is also what separates user and password in Basic credentials, so the password
    // must survive a colon of its own, as well as a space and an @.
    const std::string password = "p@ss word:1";
    // The script answers with the scheme that let the request in, then exactly as many body bytes
    // as were announced. The reply thus shows both which challenge was answered and whether the
    // body arrived whole.
    const std::string echo =
        "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
        "printf '%s ' \"$AUTH_TYPE\"\nhead -c \"${CONTENT_LENGTH:-0}\"\n";
    ManualClock clock;
    MainQueue queue(clock);
    HttpClient client(queue, {});
    for (const Auth auth : {Auth::kBasic, Auth::kDigest}) {
        SCOPED_TRACE(auth == Auth::kBasic ? "Basic" : "Digest");
        LighttpdCameraServer server(auth, "admin", password);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.AddDocument("echo.cgi", echo, true));
        struct Case {
            const char* user;
            std::string password;
            long status;
        };
        // One client serves all cases, and the right password comes first. The 401s after it show
        // that credentials accepted earlier are not used again for a later request.
        const Case cases[] = {{"admin", password, 200}, {"admin", "wrong", 401}, {"", "", 401}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.password);
            HttpClient::Request request;
            request.method = "POST";
            request.url = server.Url("/echo.cgi");
            // 100003 bytes, with a different ending so that a body cut short or sent from the
            // wrong position would show in the echo.
            request.body = std::string(100000, 'b') + "end";
            request.user = c.user;
            request.password = c.password;
            std::optional<HttpClient::Response> outcome;
            client.Start(request,
                         [&](HttpClient::Response response) { outcome = std::move(response); });
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (!outcome && std::chrono::steady_clock::now() < end) {
                queue.WaitForWork(std::chrono::milliseconds(5));
                queue.RunPending();
            }
            ASSERT_TRUE(outcome.has_value());
            EXPECT_EQ(outcome->status, c.status);
            EXPECT_EQ(outcome->failed, c.status != 200);
            if (c.status == 200) {
                // The echo must hold the body exactly once, although the client may have had to
                // send it again after the challenge.
                EXPECT_EQ(outcome->body,
                          std::string(auth == Auth::kBasic ? "Basic " : "Digest ") + request.body);
            }
        }
    }
}

}  // namespace
}  // namespace vyra::testing
