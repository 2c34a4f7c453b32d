// The MJPEG reader against real HTTP servers on 127.0.0.1: lighttpd with
// Basic and Digest authentication serving a live stream (a CGI piping
// ffmpeg's multipart output) and a single JPEG, ffmpeg's own listener with
// its chunked replies, and a logging peer that knows no path. The reader
// runs on a manual clock that follows the real one, so its 65 ms, 10 s and
// 60 s rules are checked exactly; waits it schedules (5 s after a refused
// connect) are skipped by moving the clock on.
#include "capture/MJPEGSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CameraSettings.h"
#include "core/Notifications.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "media/JpegCodec.h"
#include "media/OfflineImage.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "peers/CameraWebServers.h"
#include "peers/HttpLoggingPeer.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using Auth = testing::LighttpdCameraServer::Auth;

constexpr int kCamera = 1;
constexpr const char* kAuthFailed =
    "401 - Webcam Authorization Failure - Please make sure that the Camera Login and Password are "
    "correct and try again.";

// An image as the test found it in the hub, stamped with the manual clock right after the turn
// that delivered it.
struct PassedFrame {
    Clock::MonoTime at;
    ByteBuffer jpeg;
};

class MjpegCameraTest : public ::testing::Test {
protected:
    // FrameHub is reached through static calls and outlives the fixture, so each test gives it
    // this fixture's clock and clears out frames left by an earlier one.
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        ASSERT_TRUE(m_environment.SaveCameras(kCamera));
        FrameHub::SetClockForTesting(&m_clock);
        FrameHub::ClearAll();
    }
    // The reader goes first so that it can't hand over another frame after the clearing. The hub
    // must let go of m_clock here, because the clock is destroyed with the fixture and the pointer
    // would dangle.
    void TearDown() override {
        m_reader.reset();
        FrameHub::ClearAll();
        FrameHub::SetClockForTesting(nullptr);
    }

    // In these tests mjpegType is 0 for a live stream, 1 for a URL that returns one JPEG per
    // request and 2 for RTSP.
    void SaveCamera(const std::string& url, const std::string& login, const std::string& password,
                    int mjpegType) {
        CameraSettings settings(kCamera);
        settings.type = 1;
        settings.mjpegURL = url;
        settings.mjpegLogin = login;
        settings.mjpegPass = password;
        settings.mjpegType = mjpegType;
        ASSERT_TRUE(settings.Save(kCamera, "test"));
    }
    // Frames are recorded from now on.
    void ResetFrames() {
        // Reading the hub's counter once sets the baseline, so frames handed over earlier aren't
        // taken for new ones by Drive.
        m_frames.clear();
        m_seenCounter = kNoCounter;
        FrameHub::FrameForViewer(kCamera, m_seenCounter, 0);
    }
    // The baseline is taken before the reader exists, so its first image already counts. Create
    // has to succeed before Connect is called.
    void StartReader(const std::string& url) {
        ResetFrames();
        m_reader = std::make_unique<MJPEGSocket>(kCamera, nullptr, m_clock);
        ASSERT_EQ(0, m_reader->Create(0));
        m_reader->Connect(url);
    }

    // Moves the manual clock by the real time that passed since the last
    // call.
    void FollowRealTime() {
        const auto now = std::chrono::steady_clock::now();
        m_clock.Advance(now - m_realMark);
        m_realMark = now;
    }

    // Turns the reader, recording every image handed to the hub with the
    // reader's time, until done() or the real time-out. With
    // skipRetryWaits, a scheduled reconnect is made due at once.
    void Drive(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               bool skipRetryWaits = false, const std::function<int()>& turn = {}) {
        // Restarting the mark leaves out real time spent outside Drive, such as starting a server;
        // otherwise the first step would move the manual clock by all of it.
        m_realMark = std::chrono::steady_clock::now();
        const auto deadline = m_realMark + timeout;
        // The deadline is in real time, so moving the manual clock on for a retry doesn't use up
        // the time-out. A condition that already holds ends the call before a single turn.
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            FollowRealTime();
            // A caller with its own turn may have no m_reader at all, as in the manager test,
            // which is why the retry check below tests the pointer first.
            if (turn)
                turn();
            else
                m_reader->Process();
            if (skipRetryWaits && m_reader && m_reader->IsReconnectPending()) {
                // Five seconds cover the whole retry wait. The short real sleep keeps refused
                // connects from spinning while the server comes up again.
                m_clock.Advance(5s);
                std::this_thread::sleep_for(10ms);
            }
            // The hub counts every frame handed to it.
            const int32_t before = m_seenCounter;
            FrameHub::FrameForViewer(kCamera, m_seenCounter, 0);
            // A change away from kNoCounter is only the first reading of the counter, not a new
            // image. One turn adds at most one entry, holding the newest JPEG.
            if (m_seenCounter != before && before != kNoCounter)
                m_frames.push_back({m_clock.Monotonic(), FrameHub::LatestJpeg(kCamera)});
        }
    }

    // Every frame decodes to the stream's size, and on the reader's clock
    // the frames come at most one per 65 ms on average: n frames after any
    // frame take at least (n - 1) x 65 ms (one may make up for a late one).
    void ExpectDecodingAndSpacing(int width, int height) const {
        for (size_t i = 0; i < m_frames.size(); ++i) {
            const PixelBuffer decoded = DecodeJpegToYuv(m_frames[i].jpeg);
            EXPECT_EQ(width, decoded.Width()) << "frame " << i;
            EXPECT_EQ(height, decoded.Height()) << "frame " << i;
            for (size_t j = 0; j + 1 < i; ++j) {
                EXPECT_GE(m_frames[i].at - m_frames[j].at, (i - j - 1) * 65ms)
                    << "frames " << j << " to " << i;
            }
        }
    }

    std::string Error() const { return CameraStatusTable::GetNetworkCameraError(kCamera); }

    // The clock is declared before the environment and the reader because both are built on it;
    // members are destroyed in reverse order, so it also outlives them.
    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock, "mjpeg-test"};
    std::unique_ptr<MJPEGSocket> m_reader;
    std::vector<PassedFrame> m_frames;
    static constexpr int32_t kNoCounter = -999;
    int32_t m_seenCounter = kNoCounter;
    std::chrono::steady_clock::time_point m_realMark = std::chrono::steady_clock::now();
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it
// would leave only the helper while the test ran on.
#define REQUIRE_SERVERS()                            \
    if (!testing::LighttpdCameraServer::Available()) \
    GTEST_SKIP() << "lighttpd, htpasswd or ffmpeg is missing (scripts/setup installs them)"

TEST_F(MjpegCameraTest, LiveStreamBehindBasicAndDigest) {
    REQUIRE_SERVERS();
    for (const Auth auth : {Auth::kBasic, Auth::kDigest}) {
        SCOPED_TRACE(auth == Auth::kBasic ? "Basic" : "Digest");
        // The password holds a colon on purpose. Basic sends login and password joined by one, as
        // in cam:s3cret:x, and only the first colon separates them.
        testing::LighttpdCameraServer server(auth, "cam", "s3cret:x");
        ASSERT_TRUE(server.Start());
        SaveCamera(server.Url("/stream.cgi"), "cam", "s3cret:x", 0);
        StartReader(server.Url("/stream.cgi"));
        Drive([this] { return m_frames.size() >= 8; }, 20s);
        ASSERT_GE(m_frames.size(), 8u);
        ExpectDecodingAndSpacing(320, 240);
        // lighttpd chunks a CGI's reply to HTTP/1.1, so the stream runs on
        // HTTP/1.0.
        EXPECT_TRUE(m_reader->IsUsingHttp10());
        // Under Basic the reader still reports kAuthNone, so this value tells Digest apart but not
        // Basic from no login.
        EXPECT_EQ(auth == Auth::kBasic ? MJPEGSocket::kAuthNone : MJPEGSocket::kAuthDigest,
                  m_reader->GetAuthType());
        EXPECT_EQ("", Error());
        // The server is destroyed at the end of each round, so the reader is dropped before it.
        m_reader.reset();
    }
}

TEST_F(MjpegCameraTest, SingleJpegPerRequestBehindBasicAndDigest) {
    REQUIRE_SERVERS();
    for (const Auth auth : {Auth::kBasic, Auth::kDigest}) {
        SCOPED_TRACE(auth == Auth::kBasic ? "Basic" : "Digest");
        testing::LighttpdCameraServer server(auth, "cam", "pw");
        ASSERT_TRUE(server.Start());
        SaveCamera(server.Url("/snap.jpg"), "cam", "pw", 1);
        StartReader(server.Url("/snap.jpg"));
        // Each reply carries one image, so three frames show that the reader asks again by itself.
        Drive([this] { return m_frames.size() >= 3; }, 10s);
        ASSERT_GE(m_frames.size(), 3u);
        ExpectDecodingAndSpacing(320, 240);
        const std::string snapshot = server.SnapshotBytes();
        // The hub must hold the served file byte for byte, which shows that the JPEG is passed on
        // without being encoded again.
        EXPECT_EQ(ByteBuffer(snapshot.data(), static_cast<unsigned>(snapshot.size())),
                  FrameHub::LatestJpeg(kCamera));
        EXPECT_EQ("", Error());
        m_reader.reset();
    }
}

TEST_F(MjpegCameraTest, WrongPasswordShowsTheAuthorizationText) {
    REQUIRE_SERVERS();
    for (const Auth auth : {Auth::kBasic, Auth::kDigest}) {
        SCOPED_TRACE(auth == Auth::kBasic ? "Basic" : "Digest");
        // The status table is static and keeps the text of the Basic round. Left there, it would
        // end Drive at once in the Digest round, before the reader had tried anything.
        CameraStatusTable::SetNetworkCameraError(kCamera, "");
        testing::LighttpdCameraServer server(auth, "cam", "right");
        ASSERT_TRUE(server.Start());
        SaveCamera(server.Url("/stream.cgi"), "cam", "wrong", 0);
        StartReader(server.Url("/stream.cgi"));
        Drive([this] { return !Error().empty(); }, 10s);
        EXPECT_EQ(kAuthFailed, Error());
        EXPECT_FALSE(m_reader->IsValid());
        EXPECT_EQ(0u, FrameHub::LatestJpeg(kCamera).Length());
        m_reader.reset();
    }
}

TEST_F(MjpegCameraTest, FfmpegChunkedReplyLeadsToHttp10) {
    if (!testing::FfmpegMjpegServer::Available())
        GTEST_SKIP() << "ffmpeg is missing";
    testing::FfmpegMjpegServer server("/cam.mjpg", 320, 240, 25);
    ASSERT_TRUE(server.Start());
    SaveCamera(server.Url(), "", "", 0);
    StartReader(server.Url());
    // ffmpeg serves one client and is started again for the next; refused
    // connects meanwhile only schedule retries.
    Drive([this] { return m_frames.size() >= 6; }, 30s, true);
    ASSERT_GE(m_frames.size(), 6u);
    EXPECT_TRUE(m_reader->IsUsingHttp10());
    ExpectDecodingAndSpacing(320, 240);
}

TEST_F(MjpegCameraTest, ProbingFindsTheOneKnownPathAndStoresIt) {
    REQUIRE_SERVERS();
    testing::LighttpdCameraServer server(Auth::kNone, "", "");
    ASSERT_TRUE(server.Start());
    SaveCamera(server.Url("/no/such/path"), "", "", 0);
    std::vector<int> posted;
    auto token = NotificationCenter::Default().AddObserver(
        kProbedUrlUpdatedNotification, [&posted](const Notification& n) {
            posted.push_back(static_cast<int>(*n.Int(kCameraIndexKey)));
        });
    StartReader(server.Url("/no/such/path"));
    Drive([this] { return !m_frames.empty(); }, 20s);
    ASSERT_FALSE(m_frames.empty());
    // Loading the camera afresh checks what was written to the settings, not what the reader holds
    // in memory.
    const CameraSettings stored(kCamera);
    EXPECT_EQ(server.Url("/snap.jpg"), stored.mjpegURL);
    EXPECT_EQ(1, stored.mjpegType);  // a single-image path
    EXPECT_FALSE(m_reader->IsProbing());
    // The notification is delivered through the main queue, so the queue has to run before the
    // list is compared. Exactly one entry is expected, so a second post would fail too.
    MainQueue::Shared().RunPending();
    EXPECT_EQ(std::vector<int>{kCamera}, posted);
}

// Takes the text before the first tab of each line, in file order, and skips lines without a tab.
// Without the environment variable the path is relative to the working directory; a file that
// can't be opened gives an empty list, which the caller's count of 68 catches.
std::vector<std::string> GoldenPaths() {
    const char* root = std::getenv("VYRA_TEST_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/capture/CameraUrlPaths.golden");
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(in, line))
        if (line.find('\t') != std::string::npos)
            paths.push_back(line.substr(0, line.find('\t')));
    return paths;
}

TEST_F(MjpegCameraTest, ServerWithoutAnyKnownPathExhaustsTheTable) {
    testing::HttpLoggingPeer peer(
        [](const std::string&) { return testing::HttpLoggingPeer::StatusReply(404, "Not Found"); });
    ASSERT_TRUE(peer.IsListening());
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
    SaveCamera(base + "/video.mjpg", "", "", 0);
    StartReader(base + "/video.mjpg");
    Drive([this] { return !Error().empty(); }, 30s);
    EXPECT_EQ(MJPEGSocket::kProbeExhaustedText, Error());

    // The configured path, then every row of the table once, in order.
    std::vector<std::string> expected = {"GET /video.mjpg HTTP/1.1"};
    for (const std::string& path : GoldenPaths()) expected.push_back("GET " + path + " HTTP/1.1");
    // The configured path and 67 table rows make 68.
    ASSERT_EQ(68u, expected.size());
    std::vector<std::string> lines;
    for (const std::string& request : peer.Requests())
        lines.push_back(testing::HttpLoggingPeer::RequestLine(request));
    EXPECT_EQ(expected, lines);

    // Later connects send nothing and set the text again about every 10 s.
    CameraStatusTable::SetNetworkCameraError(kCamera, "");
    // One millisecond past the 10 s rule makes the text due again. It was cleared just before, so
    // Drive can only end once the reader has set it anew.
    m_clock.Advance(10001ms);
    Drive([this] { return !Error().empty(); }, 5s);
    EXPECT_EQ(MJPEGSocket::kProbeExhaustedText, Error());
    // The count is still 68, so the renewed text came without another request.
    EXPECT_EQ(68u, peer.RequestCount());
}

TEST_F(MjpegCameraTest, SilentCameraShowsTheOfflinePlaceholderAfterAMinute) {
    REQUIRE_SERVERS();
    testing::LighttpdCameraServer server(Auth::kNone, "", "");
    ASSERT_TRUE(server.Start());
    SaveCamera(server.Url("/stream.cgi"), "", "", 0);
    StartReader(server.Url("/stream.cgi"));
    Drive([this] { return m_frames.size() >= 3; }, 20s);
    ASSERT_GE(m_frames.size(), 3u);
    server.Stop();
    // The minute is counted from the last recorded frame, on the manual clock. From here the loops
    // call Process directly instead of Drive, so that clock moves only by their own 500 ms steps.
    const Clock::MonoTime lastImage = m_frames.back().at;
    // The reader keeps trying (connects are refused now) while the manual
    // clock runs on in steps.
    while (m_clock.Monotonic() - lastImage < 60s) {
        m_reader->Process();
        EXPECT_FALSE(IsOfflineImage(FrameHub::LatestJpeg(kCamera)));
        m_clock.Advance(500ms);
    }
    // The first of these turns comes at 60 s or just after, the last 1.5 s later, which leaves the
    // reader a few turns to put up the placeholder.
    for (int i = 0; i < 4; ++i) {
        m_reader->Process();
        m_clock.Advance(500ms);
    }
    EXPECT_TRUE(IsOfflineImage(FrameHub::LatestJpeg(kCamera)));
}

TEST_F(MjpegCameraTest, ManagerStartsTheReaderAndStoresTheScheme) {
    REQUIRE_SERVERS();
    testing::LighttpdCameraServer server(Auth::kNone, "", "");
    ASSERT_TRUE(server.Start());
    const std::string withoutScheme = "127.0.0.1:" + std::to_string(server.Port()) + "/snap.jpg";
    SaveCamera(withoutScheme, "", "", 1);
    std::vector<int> posted;
    auto token = NotificationCenter::Default().AddObserver(
        kProbedUrlUpdatedNotification, [&posted](const Notification& n) {
            posted.push_back(static_cast<int>(*n.Int(kCameraIndexKey)));
        });
    // The manager is built on these parts, so they are declared first and outlive it.
    NetworkParts parts(m_clock);
    auto manager = std::make_unique<MacConnectionManager>(kCamera, parts);
    // Constructing the manager is enough: the reader exists and the completed URL is stored before
    // any Tick.
    ASSERT_NE(nullptr, manager->GetMjpegReader());
    EXPECT_EQ("http://" + withoutScheme, CameraSettings(kCamera).mjpegURL);
    EXPECT_EQ("http://" + withoutScheme, manager->GetMjpegReader()->GetUrl());
    MainQueue::Shared().RunPending();
    EXPECT_EQ(std::vector<int>{kCamera}, posted);
    // The reader belongs to the manager here, so StartReader isn't used; the baseline is taken by
    // hand and Drive turns the manager's Tick instead of m_reader.
    ResetFrames();
    Drive([this] { return !m_frames.empty(); }, 10s, false, [&] { return manager->Tick(); });
    ASSERT_FALSE(m_frames.empty());
    ExpectDecodingAndSpacing(320, 240);

    // An RTSP camera gets no reader.
    CameraSettings rtsp(kCamera);
    rtsp.mjpegType = 2;
    ASSERT_TRUE(rtsp.Save(kCamera, "test"));
    // The new manager is built from the changed settings before the assignment destroys the old
    // one, so both exist for a moment.
    manager = std::make_unique<MacConnectionManager>(kCamera, parts);
    EXPECT_EQ(nullptr, manager->GetMjpegReader());
}

}  // namespace
}  // namespace vyra
