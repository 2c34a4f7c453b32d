/*
 * Tests the sender of watch alert images, first for the form it posts and then for its behavior
 * under load. Images are handed over from the test thread or from several threads, and
 * PendingCount() reaching 0 tells that each has been dealt with. That says nothing about success,
 * so the tests with a running server also look at the recorded requests. With an unreachable
 * server the backlog must stay bounded and the log must stay free of private data. The last test
 * needs no server and checks the built-in addresses.
 */
#include "cloud/WebAPIManager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "BuildConfig.h"
#include "cloud/CloudTestFixture.h"
#include "platform/SystemLog.h"

namespace vyra::testing {
namespace {

ByteBuffer Bytes(const std::string& text) {
    return ByteBuffer(text.data(), static_cast<unsigned>(text.size()));
}

// A port of 127.0.0.1 that nothing listens on: bound, then closed.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, which asks the system to pick a free one; getsockname
    // then reads back which it was. It is stored in network byte order, hence the ntohs at the
    // end.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class WebAPIManagerTest : public CloudFixture {};

TEST_F(WebAPIManagerTest, PartsArriveInOrder) {
    WebAPIManager manager(*m_client, m_server.BaseUrl() + "applewatch/upload.php");
    manager.uploadAppleWatchMotionEventImage(Bytes("IMAGEBYTES"), Bytes("THUMB"), "acct", "cam",
                                             "Garden", "alert1", "2024-01-01_10.00.00.000");
    ASSERT_TRUE(PumpUntil([&] { return manager.PendingCount() == 0; }));
    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request["path"], "applewatch/upload.php");
    // Both files come before the text fields, and the list is compared in order. The sizes checked
    // below are those of the texts passed in: 10 bytes for IMAGEBYTES and 5 for THUMB.
    EXPECT_EQ(PartNames(request),
              (std::vector<std::string>{"image", "thumb", "accountHash", "cameraHash", "cameraName",
                                        "alertName", "imageName"}));
    EXPECT_EQ(Part(request, "image")["filename"], "image");
    EXPECT_EQ(Part(request, "image")["content_type"], "image/jpeg");
    EXPECT_EQ(Part(request, "image")["size"], 10);
    EXPECT_EQ(Part(request, "thumb")["filename"], "thumb");
    EXPECT_EQ(Part(request, "thumb")["size"], 5);
    EXPECT_EQ(Field(request, "cameraName"), "Garden");
    EXPECT_EQ(Field(request, "imageName"), "2024-01-01_10.00.00.000");
}

TEST_F(WebAPIManagerTest, TwoCamerasAtOnceSendTwoRequests) {
    WebAPIManager manager(*m_client, m_server.BaseUrl() + "applewatch/upload.php");
    auto post = [&](const std::string& camera) {
        manager.uploadAppleWatchMotionEventImage(Bytes("I"), Bytes("T"), "acct", camera, camera,
                                                 "alert", "img");
    };
    // Both calls come from threads other than the one pumping the queue, and neither image may be
    // lost or merged with the other.
    std::thread first(post, "cam1");
    std::thread second(post, "cam2");
    first.join();
    second.join();
    ASSERT_TRUE(PumpUntil([&] { return manager.PendingCount() == 0; }));
    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Either thread may be first, so the test asks only that the two hashes differ.
    EXPECT_NE(Field(requests[0], "cameraHash"), Field(requests[1], "cameraHash"));
}

TEST_F(WebAPIManagerTest, AServerThatIsDownCausesNoGrowth) {
    // The log sink may be called from a thread other than the test's, so the collected lines need
    // a lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    SystemLog::SetSinkForTesting([&](int, std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(line);
    });
    WebAPIManager manager(*m_client,
                          "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/upload.php");
    // Images are added without running any queue. At each step the number held may exceed the
    // backlog limit by one at most.
    for (int i = 0; i < 200; ++i) {
        manager.uploadAppleWatchMotionEventImage(Bytes("I"), Bytes("T"), "acct", "cam", "Cam",
                                                 "alert", "img");
        EXPECT_LE(manager.PendingCount(), WebAPIManager::kMaxBacklog + 1);
    }
    // If no more than kMaxBacklog + 1 of the 200 images can be held, the others have to appear in
    // the dropped count.
    EXPECT_GE(manager.DroppedCount(), 200 - WebAPIManager::kMaxBacklog - 1);
    ASSERT_TRUE(PumpUntil([&] { return manager.PendingCount() == 0; }));
    // The sink refers to local variables, so it is removed before they are read without the lock
    // and go out of scope.
    SystemLog::SetSinkForTesting({});
    // One line per image and nothing else: no body, no address, no hash.
    EXPECT_EQ(lines.size(), 200u);
    for (const auto& line : lines) EXPECT_EQ(line, "uploading image");
}

TEST(CloudAddressesTest, ServicesCarryingCredentialsDefaultToHttps) {
    // The addresses are fixed when the program is built. Only the scheme at the very start is
    // checked, so a different host doesn't fail the test but plain http does.
    EXPECT_EQ(std::string(VYRA_CLOUD_BASE_URL).rfind("https://", 0), 0u);
    EXPECT_EQ(std::string(VYRA_WATCH_ALERT_BASE_URL).rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace vyra::testing
