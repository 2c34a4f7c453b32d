/*
 * Drives a CloudUploader against the fixture's test server and checks which requests go out, what
 * the caller is told and whether the camera is held off. Completions arrive while a test pumps the
 * queue, and Drain() lets pending work finish before notifications are counted. The outcome is
 * read from the server's request list, the error text in CameraStatusBridge and the notification
 * count. Uploads within one test share the camera's cookies, so their order matters.
 */
#include "cloud/CloudUploader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/CloudTestFixture.h"
#include "cloud/CloudUploadCamera.h"
#include "core/CameraLog.h"
#include "support/SystemLogCapture.h"

namespace vyra::testing {
namespace {

class CloudUploaderTest : public CloudFixture {
protected:
    HttpClient::Request Upload() {
        HttpClient::Request request;
        request.method = "POST";
        // The script name is appended without a separator, so BaseUrl() has to end in a slash.
        request.url = m_server.BaseUrl() + "upload_images.php";
        request.form.push_back(HttpClient::FormPart::Field("camera_hash", "abc"));
        return request;
    }
    // Sends Upload() with the credentials and waits for its completion.
    std::optional<HttpClient::Response> SendUpload(const std::string& password) {
        std::optional<HttpClient::Response> outcome;
        m_uploader->uploadRequest(
            Upload(), kEmail, password,
            [&](const HttpClient::Response& response) { outcome = response; });
        // The completion fills the local outcome by reference, so the pumping has to happen before
        // the return. An empty result means no completion came, which is why callers check
        // has_value() first.
        PumpUntil([&] { return outcome.has_value(); });
        return outcome;
    }
    // A camera without a timeout date is not held off, and neither is one whose date equals the
    // current monotonic time.
    bool HeldOff() {
        const auto until = m_manager->cameraWithIndex(kCamera)->timeoutDate();
        return until && *until > m_clock.Monotonic();
    }

    void SetUp() override {
        CloudFixture::SetUp();
        m_uploader = std::make_shared<CloudUploader>(*m_manager, kCamera);
    }
    void TearDown() override {
        // Released before the base teardown, in the reverse of the order in SetUp(), because the
        // uploader was built on the fixture's manager.
        m_uploader.reset();
        CloudFixture::TearDown();
    }

    std::shared_ptr<CloudUploader> m_uploader;
};

TEST_F(CloudUploaderTest, A401LogsInOnceAndRetriesWithTheNewCookie) {
    const auto outcome = SendUpload(kPassword);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->failed);
    EXPECT_EQ(outcome->status, 200);

    const auto requests = m_server.Requests();
    // One upload costs three requests here: the upload refused with 401, the login, and the upload
    // again. The size is asserted first because the checks below index into the list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["path"], "upload_images.php");
    EXPECT_EQ(requests[0]["status"], 401);
    EXPECT_EQ(requests[0]["cookie"], "");
    EXPECT_EQ(requests[1]["path"], "login.php");
    EXPECT_EQ(requests[1]["form"]["email"], kEmail);
    EXPECT_EQ(requests[2]["path"], "upload_images.php");
    EXPECT_EQ(requests[2]["status"], 200);
    EXPECT_EQ(requests[2]["cookie"].get<std::string>().rfind("session=", 0), 0u);
    // The camera keeps the cookie: the next upload needs no login.
    ASSERT_EQ(m_manager->cookiesForCameraAtIndex(kCamera).size(), 1u);
    ASSERT_TRUE(SendUpload(kPassword).has_value());
    EXPECT_EQ(m_server.Requests().size(), 4u);
}

TEST_F(CloudUploaderTest, A401OnTheRetryReachesTheCompletionWithoutAnotherLogin) {
    // Two scripted 401 answers cover both the first attempt and the retry. With only one, the
    // retry would get the server's normal answer and succeed.
    ASSERT_TRUE(m_server.Script("upload_images.php", 401, "", 2));
    const auto outcome = SendUpload(kPassword);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->failed);
    EXPECT_EQ(outcome->status, 401);
    // Gives a second login or a further retry the chance to reach the server, so that the count of
    // three below means the uploader stopped.
    Drain();
    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["path"], "login.php");
    EXPECT_EQ(requests[2]["path"], "upload_images.php");
}

TEST_F(CloudUploaderTest, FailedLoginTextsComeFromTheServersAlertPair) {
    struct Case {
        const char* body;
        std::string expected;
    };
    // Used unless the body is a JSON object with both alert keys. A title or a message alone is
    // not shown, and the 403 is the status scripted below.
    const std::string fallback = "Sign In Error - Request failed with status 403.";
    const Case cases[] = {
        {R"({"alertTitle":"Account Locked","alertMessage":"Try later."})",
         "Account Locked - Try later."},
        {R"({"alertTitle":"Account Locked"})", fallback},
        {R"({"alertMessage":"Try later."})", fallback},
        {R"(["alertTitle","alertMessage"])", fallback},
        {"not json", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Each case starts from an empty error text. Draining before the counter is zeroed keeps a
        // notification caused by this reset out of the case's own count.
        CameraStatusBridge::SetCloudUploadError(kCamera, "");
        Drain();
        m_notifications = 0;
        ASSERT_TRUE(m_server.Script("login.php", 403, c.body));
        std::optional<bool> loggedIn;
        ASSERT_TRUE(m_uploader->loginWithEmail(kEmail, kPassword, [&](bool ok) { loggedIn = ok; }));
        ASSERT_TRUE(PumpUntil([&] { return loggedIn.has_value(); }));
        Drain();
        EXPECT_FALSE(*loggedIn);
        EXPECT_EQ(CameraStatusBridge::CloudUploadError(kCamera), c.expected);
        EXPECT_EQ(m_notifications, 1);
        EXPECT_TRUE(HeldOff());
    }
}

TEST_F(CloudUploaderTest, AFailureGoesToTheSystemLogAsOneBoundedLineOfTheServersText) {
    test::SystemLogCapture log;
    // The message combines a line break, an escape character and more text than the log's cap,
    // while the camera's error text must keep all of it.
    const std::string message = "Line one\r\nLine two\x1b[2J" + std::string(500, 'x');
    const nlohmann::json body = {{"alertTitle", "Account Locked"}, {"alertMessage", message}};
    ASSERT_TRUE(m_server.Script("login.php", 403, body.dump()));
    std::optional<bool> loggedIn;
    ASSERT_TRUE(m_uploader->loginWithEmail(kEmail, kPassword, [&](bool ok) { loggedIn = ok; }));
    ASSERT_TRUE(PumpUntil([&] { return loggedIn.has_value(); }));

    const std::string prefix = "camera 3: cloud upload failed: ";
    const auto lines = log.LinesStartingWith(prefix);
    ASSERT_EQ(1u, lines.size());
    // The 39 bytes before the run of x are "Account Locked - " (17), "Line one" (8), two spaces
    // for CR and LF, "Line two" (8), one space for the escape character and "[2J" (3). The x's
    // fill the rest of the cap, and the dots come on top of it.
    EXPECT_EQ(prefix + "Account Locked - Line one  Line two [2J" +
                  std::string(CameraLog::kMaxOutsideText - 39, 'x') + "...",
              lines[0]);
    log.ExpectNoText(kPassword);
    log.ExpectNoText(kEmail);
    // The camera's error text keeps the server's whole text.
    EXPECT_EQ("Account Locked - " + message, CameraStatusBridge::CloudUploadError(kCamera));
}

TEST_F(CloudUploaderTest, AnEmptyPasswordSendsNothing) {
    bool called = false;
    // The false return is the caller's only signal, since the callback does not run. The error
    // text, the notification and the hold-off still happen as for a login the server refused.
    EXPECT_FALSE(m_uploader->loginWithEmail(kEmail, "", [&](bool) { called = true; }));
    Drain();
    EXPECT_FALSE(called);
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_EQ(CameraStatusBridge::CloudUploadError(kCamera),
              "Sign In Error - Email and password are not set.");
    EXPECT_EQ(m_notifications, 1);
    EXPECT_TRUE(HeldOff());
}

TEST_F(CloudUploaderTest, ASuccessClearsTheErrorTextAndNotifiesOnce) {
    CameraStatusBridge::SetCloudUploadError(kCamera, "Image Upload Error - old");
    Drain();
    m_notifications = 0;
    ASSERT_TRUE(SendUpload(kPassword).has_value());
    Drain();
    EXPECT_EQ(CameraStatusBridge::CloudUploadError(kCamera), "");
    EXPECT_EQ(m_notifications, 1);
    // The error text is already empty, so this second success changes nothing and the count stays
    // at 1.
    ASSERT_TRUE(SendUpload(kPassword).has_value());
    Drain();
    EXPECT_EQ(m_notifications, 1);
}

TEST_F(CloudUploaderTest, AnUntrustedCertificateFails) {
    // The system's trust store does not know the test certificate.
    HttpClient untrusting(m_queue, HttpClient::Options{});
    // A separate manager is needed because the client is passed in at construction, and the
    // fixture's own client accepts the test server.
    CloudUploadManager manager(m_queue, untrusting, m_server.BaseUrl());
    auto uploader = std::make_shared<CloudUploader>(manager, kCamera);
    std::optional<HttpClient::Response> outcome;
    uploader->uploadRequest(Upload(), kEmail, kPassword,
                            [&](const HttpClient::Response& response) { outcome = response; });
    ASSERT_TRUE(PumpUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->failed);
    // Status 0 means no HTTP answer came at all. The connection fails before the request is sent,
    // so the server's list stays empty.
    EXPECT_EQ(outcome->status, 0);
    EXPECT_TRUE(m_server.Requests().empty());
}

}  // namespace
}  // namespace vyra::testing
