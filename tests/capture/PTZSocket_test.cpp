/*
 * Covers pan and tilt commands from their text to their life on a socket. The first tests call the
 * request builder and the reply parser directly. The PTZSocketTest cases then run a PTZSocket
 * against a listener on the loopback address, with the test itself playing the camera. A request
 * advances when Process is called, so the helpers alternate between turning it and looking at the
 * peer on one thread. Timeouts and retry waits follow a ManualClock, so they pass without real
 * waiting.
 */
#include "capture/PTZSocket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "capture/PTZReplyParser.h"
#include "capture/PTZRequest.h"
#include "core/CameraSettings.h"
#include "media/CameraStatusTable.h"
#include "peers/LoopbackTcpPeer.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

// The stream URL alone selects the vendor's command style, and the direction fills it in.
TEST(PTZRequestTest, VendorLinesForEveryDirection) {
    struct Case {
        const char* url;
        PTZDirection direction;
        const char* line;
    };
    // The path may be in upper case and still gives the ptctl line. An unknown direction, 9,
    // leaves the move value empty but still yields a line. The decoder_control style is the one
    // that carries the login in the query, percent-encoded: the blank in "u s" becomes %20 and the
    // & in "p&w" becomes %26, which would otherwise start a new parameter.
    const Case cases[] = {
        {"http://cam/cgi/mjpg/mjpg.cgi", kPTZUp, "POST /admin/ptctl.cgi?move=up"},
        {"http://cam/cgi/mjpg/mjpg.cgi", kPTZDown, "POST /admin/ptctl.cgi?move=down"},
        {"http://cam/CGI/JPG/image.cgi", kPTZLeft, "POST /admin/ptctl.cgi?move=left"},
        {"http://cam/cgi/mjpg.cgi", kPTZRight, "POST /admin/ptctl.cgi?move=right"},
        {"http://cam/cgi/mjpg/mjpg.cgi", 9, "POST /admin/ptctl.cgi?move="},
        {"http://cam/video.cgi", kPTZUp,
         "GET /decoder_control.cgi?command=0&onestep=1&user=u%20s&pwd=p%26w"},
        {"http://cam/video.cgi", kPTZDown,
         "GET /decoder_control.cgi?command=2&onestep=1&user=u%20s&pwd=p%26w"},
        // Left is command 6 and right command 4 on these cameras.
        {"http://cam/video.cgi", kPTZLeft,
         "GET /decoder_control.cgi?command=6&onestep=1&user=u%20s&pwd=p%26w"},
        {"http://cam/video.cgi", kPTZRight,
         "GET /decoder_control.cgi?command=4&onestep=1&user=u%20s&pwd=p%26w"},
        {"http://cam/video.mjpg", kPTZUp, "GET /?tilt=up"},
        {"http://cam/video.mjpg", kPTZDown, "GET /?tilt=down"},
        {"http://cam/video.mjpg", kPTZLeft, "GET /?pan=left"},
        {"http://cam/video.mjpg", kPTZRight, "GET /?pan=right"},
        {"http://cam/nphMotionJpeg?Resolution=320x240", kPTZUp,
         "GET /nphControlCamera?Language=0&Direction=TiltUp"},
        {"http://cam/nphMotionJpeg", kPTZDown,
         "GET /nphControlCamera?Language=0&Direction=TiltDown"},
        {"http://cam/nphMotionJpeg", kPTZLeft,
         "GET /nphControlCamera?Language=0&Direction=PanLeft"},
        {"http://cam/nphMotionJpeg", kPTZRight,
         "GET /nphControlCamera?Language=0&Direction=PanRight"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.direction));
        EXPECT_EQ(c.line, PTZRequestLine(c.url, "u s", "p&w", c.direction));
    }
}

TEST(PTZRequestTest, CommonLines) {
    // The stream's own path is gone from the request, replaced by the vendor line, while the port
    // 8080 stays in Host. The Authorization value is login, colon and password in Base64.
    EXPECT_EQ(
        "GET /?pan=left HTTP/1.1\r\nHost: cam:8080\r\nUser-Agent: VyraSource 1.3.4.7\r\n"
        "Authorization: Basic YWRtaW46cHc=\r\nContent-Length: 0\r\n\r\n",
        BuildPTZRequest("http://cam:8080/video.mjpg", "http://cam:8080/video.mjpg", "admin", "pw",
                        kPTZLeft));
    // No credentials: no Authorization, still a Content-Length; port 80 is
    // left out of the Host line.
    EXPECT_EQ(
        "POST /admin/ptctl.cgi?move=up HTTP/1.1\r\nHost: cam\r\n"
        "User-Agent: VyraSource 1.3.4.7\r\nContent-Length: 0\r\n\r\n",
        BuildPTZRequest("http://cam:80/cgi/mjpg/mjpg.cgi", "http://cam:80/cgi/mjpg/mjpg.cgi", "",
                        "", kPTZUp));
}

// A reply may arrive in pieces of any size, so the text is split at every position and fed in two
// parts.
TEST(PTZReplyParserTest, CompleteAtTheHeaderEndWhereverCut) {
    const std::string reply = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\nbody";
    // The header ends after its blank line, at byte 54 of 58 here. Cuts from 1 to 53 must leave
    // the first Feed unfinished, and cuts from 54 to 57 must finish it.
    const size_t headerEnd = reply.find("\r\n\r\n") + 4;
    for (size_t cut = 1; cut < reply.size(); ++cut) {
        PTZReplyParser parser;
        const bool first = parser.Feed(reinterpret_cast<const uint8_t*>(reply.data()), cut);
        EXPECT_EQ(cut >= headerEnd, first) << cut;
        // After a cut inside the body the parser is already done; further bytes must still report
        // completion and leave the status at 401.
        EXPECT_TRUE(
            parser.Feed(reinterpret_cast<const uint8_t*>(reply.data()) + cut, reply.size() - cut));
        EXPECT_EQ(401, parser.Status());
    }
    // A header that never ends is given up at 64 KiB.
    PTZReplyParser parser;
    // One byte below the limit the parser still waits, and the two bytes after it pass the limit.
    // Feed then returns true with status -1, so true means "stop reading" and not "valid reply".
    const std::string junk(PTZReplyParser::kMaxHeaderBytes - 1, 'x');
    EXPECT_FALSE(parser.Feed(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()));
    EXPECT_TRUE(parser.Feed(reinterpret_cast<const uint8_t*>("yy"), 2));
    EXPECT_EQ(-1, parser.Status());
}

class PTZSocketTest : public ::testing::Test {
protected:
    // Camera 0 is saved with the listener's port, which is known by now because members are
    // constructed before SetUp. A fatal failure here skips the test body.
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        CameraSettings settings(0);
        settings.type = 1;
        settings.mjpegURL = Url();
        settings.mjpegLogin = "admin";
        settings.mjpegPass = "pw";
        ASSERT_TRUE(settings.Save(0, "test"));
    }
    // The /video.mjpg path matters: it selects the style whose downward command is the line in
    // Expected.
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(m_listener.Port()) + "/video.mjpg";
    }
    // The login is not handed to Create or Connect, so a matching Authorization line shows that
    // the credentials came from the saved settings.
    std::string Expected() const {
        return "GET /?tilt=down HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_listener.Port()) +
               "\r\nUser-Agent: VyraSource 1.3.4.7\r\nAuthorization: Basic YWRtaW46cHc=\r\n"
               "Content-Length: 0\r\n\r\n";
    }
    // Replaces any earlier request, and Create, which sets the command, comes before Connect.
    void Start() {
        m_request = std::make_unique<PTZSocket>(0, m_clock);
        ASSERT_EQ(0, m_request->Create(0, kPTZDown));
        m_request->Connect(Url());
    }
    // Accepts the next connection and reads its request while turning.
    std::string NextRequest() {
        // Connecting needs turns of Process, so the wait is cut into steps of 1 ms with a turn
        // between them. The bound of 2000 makes a request that never connects fail the test
        // instead of hanging it.
        for (int i = 0; i < 2000 && !m_listener.WaitPending(1ms); ++i) m_request->Process();
        m_camera.Adopt(m_listener.Accept(100ms));
        std::string request;
        // These requests have no body, so the blank line is their end. If the turns run out, the
        // partial text is returned and the caller's comparison fails.
        for (int i = 0; i < 2000 && request.find("\r\n\r\n") == std::string::npos; ++i) {
            m_request->Process();
            if (!m_camera.Readable(1ms))
                continue;
            const std::vector<uint8_t> bytes = m_camera.Read(65536, 0ms);
            request.append(bytes.begin(), bytes.end());
        }
        return request;
    }

    // Declaration order counts: the clock must exist before the environment that refers to it, and
    // m_request, being last, is destroyed first, while the clock it was given is still alive.
    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock};
    testing::LoopbackListener m_listener;
    testing::LoopbackTcpPeer m_camera;
    std::unique_ptr<PTZSocket> m_request;
};

// A 401 ends the command exactly as a 200 does, with no retry and no error text for the camera.
TEST_F(PTZSocketTest, AnyReplyEndsTheCommand) {
    for (const char* reply : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n\r\n"}) {
        SCOPED_TRACE(reply);
        Start();
        EXPECT_EQ(Expected(), NextRequest());
        const std::string bytes = reply;
        ASSERT_TRUE(m_camera.Write(std::vector<uint8_t>(bytes.begin(), bytes.end())));
        for (int i = 0; i < 200 && m_request->IsValid(); ++i) m_request->Process();
        EXPECT_FALSE(m_request->IsValid());
        EXPECT_TRUE(m_request->IsHeaderParsed());
        EXPECT_EQ("", CameraStatusTable::GetNetworkCameraError(0));
    }
}

// Follows one command through a silent connection, the wait and the second attempt.
TEST_F(PTZSocketTest, SilentCameraGetsTheSameRequestAfterARetryTime) {
    Start();
    EXPECT_EQ(Expected(), NextRequest());
    // With 10001 ms gone and no byte received, the next turn gives up on the connection and
    // schedules a retry.
    m_clock.Advance(10001ms);
    m_request->Process();
    EXPECT_TRUE(m_request->IsRetryPending());
    // Waiting holds nothing up: the turn returns at once, the manager keeps
    // the command.
    EXPECT_TRUE(m_request->IsValid());
    EXPECT_EQ(0, m_request->Process());
    // The wait is 5000 ms, counted from the turn that noticed the silence. At 4999 ms Process
    // still returns 0 and nothing reaches the listener; 1 ms later it returns 1 and connects
    // again.
    m_clock.Advance(4999ms);
    EXPECT_EQ(0, m_request->Process());
    EXPECT_FALSE(m_listener.WaitPending(20ms));
    m_clock.Advance(1ms);
    EXPECT_EQ(1, m_request->Process());
    // The test has not called Create or Connect again, so the socket itself has kept the URL and
    // the command.
    EXPECT_EQ(Expected(), NextRequest());
    EXPECT_EQ(kPTZDown, m_request->GetCommand());
}

TEST_F(PTZSocketTest, RefusedConnectShowsTheErrorAndRetries) {
    uint16_t closedPort = 0;
    {
        // The listener lives just long enough to learn a port that was free. Once it is gone
        // nobody listens there, and the connection is refused.
        testing::LoopbackListener gone;
        closedPort = gone.Port();
    }
    m_request = std::make_unique<PTZSocket>(0, m_clock);
    ASSERT_EQ(0, m_request->Create(0, kPTZUp));
    m_request->Connect("http://127.0.0.1:" + std::to_string(closedPort) + "/video.mjpg");
    // Stops as soon as the retry is scheduled. The clock does not move, so the second attempt
    // cannot start, and the command must still count as valid.
    for (int i = 0; i < 200 && !m_request->IsRetryPending(); ++i) m_request->Process();
    EXPECT_TRUE(m_request->IsRetryPending());
    EXPECT_TRUE(m_request->IsValid());
    EXPECT_EQ(
        "Your network IP camera could not be connected to. Please make sure that the Camera URL "
        "contains the correct network address for your camera.",
        CameraStatusTable::GetNetworkCameraError(0));
}

}  // namespace
}  // namespace vyra
