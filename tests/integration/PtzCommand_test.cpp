// Vendor pan/tilt requests at a logging HTTP server on 127.0.0.1: for each
// camera family and direction the request line arrives byte for byte, any
// reply (a refused login too) ends the command, and the connection manager
// sends queued commands one at a time.
#include "capture/PTZSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/CameraSettings.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "peers/HttpLoggingPeer.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using testing::HttpLoggingPeer;

constexpr int kCamera = 1;

class PtzCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        ASSERT_TRUE(m_environment.SaveCameras(kCamera));
    }
    void SaveCamera(const std::string& url, int mjpegType = 0) {
        // Saved under the same camera number that PTZSocket is given, because RunCommand passes
        // the address but no credentials. The space in the password shows the encoding: it must
        // arrive as p%20w in a query.
        CameraSettings settings(kCamera);
        settings.type = 1;
        settings.mjpegURL = url;
        settings.mjpegLogin = "admin";
        settings.mjpegPass = "p w";
        settings.mjpegType = mjpegType;
        ASSERT_TRUE(settings.Save(kCamera, "test"));
    }
    // Runs one command to its end; false when it did not end in time.
    bool RunCommand(const std::string& url, PTZDirection direction) {
        PTZSocket request(kCamera, m_clock);
        if (request.Create(0, direction) != 0)
            return false;
        request.Connect(url);
        // Real time, since the peer answers in real time and m_clock stands still. The loop polls
        // the request, which makes progress only inside Process.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (request.IsValid() && std::chrono::steady_clock::now() < deadline) request.Process();
        // True says that the request ended, not that it succeeded; what was sent is checked at the
        // peer.
        return !request.IsValid();
    }

    // Declared before the environment, which is built on it.
    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock, "ptz-test"};
};

TEST_F(PtzCommandTest, EveryFamilyAndDirectionByteForByte) {
    HttpLoggingPeer peer;
    ASSERT_TRUE(peer.IsListening());
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
    struct Family {
        const char* path;
        // Direction 9 is none of the four known ones and leaves the value empty instead of
        // stopping the request; the decoder_control form then drops onestep=1 too.
        const char* lines[5];  // up, down, left, right, then direction 9
    };
    // The path of the stream address selects the command form. Just its host and port carry over:
    // the Resolution and Quality query of the last family does not appear in its commands. In the
    // decoder_control form left is 6 and right is 4, so the numbers do not follow the order of the
    // directions.
    const Family families[] = {
        {"/cgi/mjpg/mjpg.cgi",
         {"POST /admin/ptctl.cgi?move=up HTTP/1.1", "POST /admin/ptctl.cgi?move=down HTTP/1.1",
          "POST /admin/ptctl.cgi?move=left HTTP/1.1", "POST /admin/ptctl.cgi?move=right HTTP/1.1",
          "POST /admin/ptctl.cgi?move= HTTP/1.1"}},
        {"/video.cgi",
         {"GET /decoder_control.cgi?command=0&onestep=1&user=admin&pwd=p%20w HTTP/1.1",
          "GET /decoder_control.cgi?command=2&onestep=1&user=admin&pwd=p%20w HTTP/1.1",
          "GET /decoder_control.cgi?command=6&onestep=1&user=admin&pwd=p%20w HTTP/1.1",
          "GET /decoder_control.cgi?command=4&onestep=1&user=admin&pwd=p%20w HTTP/1.1",
          "GET /decoder_control.cgi?command=&user=admin&pwd=p%20w HTTP/1.1"}},
        {"/video.mjpg",
         {"GET /?tilt=up HTTP/1.1", "GET /?tilt=down HTTP/1.1", "GET /?pan=left HTTP/1.1",
          "GET /?pan=right HTTP/1.1", "GET /? HTTP/1.1"}},
        {"/nphMotionJpeg?Resolution=320x240&Quality=Standard",
         {"GET /nphControlCamera?Language=0&Direction=TiltUp HTTP/1.1",
          "GET /nphControlCamera?Language=0&Direction=TiltDown HTTP/1.1",
          "GET /nphControlCamera?Language=0&Direction=PanLeft HTTP/1.1",
          "GET /nphControlCamera?Language=0&Direction=PanRight HTTP/1.1",
          "GET /nphControlCamera?Language=0&Direction= HTTP/1.1"}},
    };
    // Runs parallel to Family::lines: directions[i] must produce lines[i].
    const PTZDirection directions[] = {1, 2, 3, 4, 9};
    size_t sent = 0;
    for (const Family& family : families) {
        SaveCamera(base + family.path);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::string(family.path) + " " + std::to_string(directions[i]));
            ASSERT_TRUE(RunCommand(base + family.path, directions[i]));
            // The peer keeps its requests across families, so sent is a running total that ends at
            // 4 times 5, or 20. Commands run one after another, so the last request is the one
            // just made.
            ASSERT_TRUE(peer.WaitForRequests(++sent, 2s));
            const std::string request = peer.Requests().back();
            // The whole request is compared, so header order, the port in Host and the
            // Content-Length of 0, sent with GET as well, are part of what is fixed here.
            EXPECT_EQ(std::string(family.lines[i]) +
                          "\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) +
                          "\r\nUser-Agent: VyraSource 1.3.4.7\r\n"
                          "Authorization: Basic YWRtaW46cCB3\r\nContent-Length: 0\r\n\r\n",
                      request);
        }
    }
}

TEST_F(PtzCommandTest, ManagerSendsQueuedCommandsOneAtATimeAndA401EndsOne) {
    // The MJPEG reader of the same camera asks this server too; it gets
    // nothing back, which keeps it quiet on the manual clock.
    HttpLoggingPeer peer([](const std::string& request) {
        const std::string line = HttpLoggingPeer::RequestLine(request);
        if (line.rfind("GET /video.cgi", 0) == 0)
            return std::string();
        // Command 0 is direction 1, the first one queued, so the refused login comes while two
        // more commands wait behind it.
        return line.find("command=0") != std::string::npos
                   ? HttpLoggingPeer::StatusReply(401, "Unauthorized")
                   : HttpLoggingPeer::OkReply();
    });
    ASSERT_TRUE(peer.IsListening());
    SaveCamera("http://127.0.0.1:" + std::to_string(peer.Port()) + "/video.cgi");
    NetworkParts parts(m_clock);
    MacConnectionManager manager(kCamera, parts);
    manager.OnPtzCommand(1);
    manager.OnPtzCommand(3);
    manager.OnPtzCommand(4);

    std::vector<std::string> commands;
    // Taken after the three commands are queued and before the first Tick, so the first comparison
    // has a valid starting value.
    size_t previousQueue = manager.GetPtzQueueLength();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // An empty queue is not enough to stop, because the last command has left the queue while its
    // request is still held. The deadline keeps a stuck request from hanging the test.
    while ((manager.GetPtzQueueLength() > 0 || manager.GetPtzRequest() != nullptr) &&
           std::chrono::steady_clock::now() < deadline) {
        // Sampled before Tick. If a request was running at that point, this Tick may finish it but
        // must not take the next command as well, so the queue length has to stay the same.
        const bool hadRunning =
            manager.GetPtzRequest() != nullptr && manager.GetPtzRequest()->IsValid();
        manager.Tick();
        // A running request keeps the next one queued.
        if (hadRunning) {
            EXPECT_EQ(previousQueue, manager.GetPtzQueueLength());
        }
        previousQueue = manager.GetPtzQueueLength();
    }
    // Also catches a loop that ended by its deadline with commands still waiting.
    EXPECT_EQ(0u, manager.GetPtzQueueLength());
    for (const std::string& request : peer.Requests()) {
        const std::string line = HttpLoggingPeer::RequestLine(request);
        // Leaves out the stream requests of the MJPEG reader, whose number and timing do not
        // matter here.
        if (line.find("decoder_control") != std::string::npos)
            commands.push_back(line);
    }
    // Directions 1, 3 and 4 become commands 0, 6 and 4 in the order they were queued. Each appears
    // once, so the 401 is neither retried nor a reason to discard the rest.
    EXPECT_EQ((std::vector<std::string>{
                  "GET /decoder_control.cgi?command=0&onestep=1&user=admin&pwd=p%20w HTTP/1.1",
                  "GET /decoder_control.cgi?command=6&onestep=1&user=admin&pwd=p%20w HTTP/1.1",
                  "GET /decoder_control.cgi?command=4&onestep=1&user=admin&pwd=p%20w HTTP/1.1"}),
              commands);
}

TEST_F(PtzCommandTest, CommandsForOtherCamerasAreDropped) {
    HttpLoggingPeer peer;
    // This path matches none of the four families above, so there is no command form for the
    // camera.
    SaveCamera("http://127.0.0.1:" + std::to_string(peer.Port()) + "/live/stream", 0);
    NetworkParts parts(m_clock);
    MacConnectionManager manager(kCamera, parts);
    manager.OnPtzCommand(2);
    manager.Tick();
    // Checked after a Tick, so it does not matter whether the command is refused on arrival or
    // discarded when its turn comes; no request may be left over.
    EXPECT_EQ(0u, manager.GetPtzQueueLength());
    EXPECT_EQ(nullptr, manager.GetPtzRequest());
}

}  // namespace
}  // namespace vyra
