#include "capture/CameraUrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/HttpRequest.h"
#include "capture/KnownCameraUrlPaths.h"
#include "core/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

struct UrlCase {
    const char* url;
    const char* host;
    int port;
    const char* path;
    const char* base;
};

TEST(CameraUrlTest, TakesUrlsApart) {
    const UrlCase cases[] = {
        {"http://cam.example.com:8081/img/snapshot.cgi?size=2", "cam.example.com", 8081,
         "/img/snapshot.cgi?size=2", "http://cam.example.com:8081"},
        {"http://cam.example.com", "cam.example.com", 80, "/", "http://cam.example.com"},
        // A ":" after the first "/" is not a port.
        {"http://10.0.0.5/snap.jpg?at=12:30:00", "10.0.0.5", 80, "/snap.jpg?at=12:30:00",
         "http://10.0.0.5"},
        {"http://10.0.0.5:/x", "10.0.0.5", 80, "/x", "http://10.0.0.5:"},
        // User-info is neither host nor port, even with digits in the password.
        {"http://admin:1234@cam.local:8080/video.mjpg", "cam.local", 8080, "/video.mjpg",
         "http://admin:1234@cam.local:8080"},
        {"http://user:pw@host/", "host", 80, "/", "http://user:pw@host"},
        {"cam.example.com/video.mjpg", "", -1, "", "cam.example.com/video.mjpg"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.host, UrlHost(c.url));
        EXPECT_EQ(c.port, UrlPort(c.url));
        EXPECT_EQ(c.path, UrlPath(c.url));
        EXPECT_EQ(c.base, UrlBase(c.url));
    }
}

TEST(CameraUrlTest, FamiliesIgnoreCase) {
    EXPECT_TRUE(IsVideoCgiUrl("http://cam/VIDEO.CGI"));
    EXPECT_TRUE(IsVideoMjpgUrl("http://cam/mjpg/Video.Mjpg"));
    EXPECT_TRUE(IsNphMotionJpegUrl("http://cam/nphMotionJpeg?Resolution=320x240"));
    EXPECT_TRUE(IsCgiMjpgUrl("http://cam/CGI/MJPG/mjpeg.cgi"));
    EXPECT_TRUE(IsCgiMjpgUrl("http://cam/cgi/jpg/image.cgi"));
    EXPECT_TRUE(IsCgiMjpgUrl("http://cam/cgi/mjpg.cgi"));
    EXPECT_FALSE(IsCgiMjpgUrl("http://cam/video.cgi"));
    EXPECT_FALSE(IsVideoCgiUrl("http://cam/video.mjpg"));
    EXPECT_FALSE(IsVideoMjpgUrl("http://cam/video.mjpeg?x"));
}

TEST(HttpRequestTest, HostAgentAndBasicLines) {
    EXPECT_EQ("Host: cam\r\n", HttpHostLine("http://cam:80/video.mjpg"));
    EXPECT_EQ("Host: cam:8080\r\n", HttpHostLine("http://cam:8080/video.mjpg"));
    EXPECT_EQ("Host: cam\r\n", HttpHostLine("http://u:p@cam/"));
    EXPECT_EQ("User-Agent: VyraSource 1.3.4.7\r\n", HttpUserAgentLine());
    // base64("login:") and base64("Aladdin:open sesame") (RFC 7617).
    EXPECT_EQ("Authorization: Basic bG9naW46\r\n", HttpBasicAuthorizationLine("login", ""));
    EXPECT_EQ("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n",
              HttpBasicAuthorizationLine("Aladdin", "open sesame"));
    EXPECT_EQ("", HttpBasicAuthorizationLine("", ""));
}

TEST(HttpRequestTest, EscapesQueryValuesAndSpotsControlCharacters) {
    EXPECT_EQ("a-Z_0.9~", PercentEncode("a-Z_0.9~"));
    EXPECT_EQ("p%26w%3Dd%20%25%2F%3F%23%0D%0A%C3%A9", PercentEncode("p&w=d %/?#\r\n\xc3\xa9"));
    EXPECT_FALSE(HasControlCharacter("http://cam/video.cgi?x=1"));
    EXPECT_FALSE(HasControlCharacter("p\xc3\xa9"));
    const std::string bad[] = {"a\rb", "a\nb", "a\tb", std::string("a\0b", 3), "a\x7f"};
    for (const std::string& text : bad) EXPECT_TRUE(HasControlCharacter(text));
    EXPECT_EQ(4u, FindIgnoringCase("abc WWW-authenticate: BASIC", "www-Authenticate: basic"));
    EXPECT_EQ(std::string::npos, FindIgnoringCase("abc", "abcd"));
}

// The table as the camera families need it, one "path<TAB>kind" per line.
std::vector<KnownCameraUrlPath> GoldenRows() {
    const char* root = std::getenv("VYRA_TEST_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/capture/CameraUrlPaths.golden");
    std::vector<KnownCameraUrlPath> rows;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        rows.push_back({line.substr(0, tab), std::stoi(line.substr(tab + 1))});
    }
    return rows;
}

TEST(KnownCameraUrlPathsTest, HandsOutTheGoldenRowsInOrderThenEmptyRows) {
    const std::vector<KnownCameraUrlPath> golden = GoldenRows();
    ASSERT_EQ(67u, golden.size());
    KnownCameraUrlPaths table(KnownCameraUrlPaths::kDefaultPictureCatchCredentials);
    EXPECT_EQ(golden, table.Rows());
    for (const KnownCameraUrlPath& row : golden) EXPECT_EQ(row, table.Next());
    for (int i = 0; i < 3; ++i) EXPECT_EQ((KnownCameraUrlPath{"", -1}), table.Next());
    // Building again gives the same rows; both kinds of "/live/mjpeg" stay.
    table.Build();
    EXPECT_EQ(golden, table.Rows());
    EXPECT_EQ((KnownCameraUrlPath{"/live/mjpeg", 1}), table.Rows()[13]);
    EXPECT_EQ((KnownCameraUrlPath{"/live/mjpeg", 0}), table.Rows()[65]);
}

TEST(KnownCameraUrlPathsTest, SnapshotCredentialsComeFromTheSettings) {
    test::TempFolder folder("vyra-url-table");
    ASSERT_FALSE(folder.Path().empty());
    UserDefaults store(folder.Path() / "defaults.json");
    SetSettingsStoreForTesting(&store);
    EXPECT_EQ(GoldenRows(), KnownCameraUrlPaths().Rows());
    store.SetString(KnownCameraUrlPaths::kPictureCatchCredentialsKey, "username=root&password=x");
    const KnownCameraUrlPaths table;
    EXPECT_EQ("/PictureCatch.cgi?username=root&password=x&channel=1", table.Rows()[23].path);
    EXPECT_EQ(67u, table.Rows().size());
    SetSettingsStoreForTesting(nullptr);
}

}  // namespace
}  // namespace vyra
