#include "capture/MJPEGSocket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/MJPEGSocketOwner.h"
#include "core/CameraSettings.h"
#include "core/Md5.h"
#include "core/MemoryAnalyticsSink.h"
#include "core/Notifications.h"
#include "core/PXAnalytics.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "media/JpegCodec.h"
#include "media/OfflineImage.h"
#include "peers/LoopbackTcpPeer.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

constexpr const char* kConnectFailed =
    "Your network IP camera could not be connected to. Please make sure that the Camera URL "
    "contains the correct network address for your camera.";
constexpr const char* kAuthFailed =
    "401 - Webcam Authorization Failure - Please make sure that the Camera Login and Password are "
    "correct and try again.";

// Counts how often the reader asks for audio; a stream of several images must ask just once.
class CountingOwner final : public MJPEGSocketOwner {
public:
    void StartAudio() override { ++starts; }
    int starts = 0;
};

// A small real JPEG of one colour.
std::string Jpeg(uint8_t shade) {
    // The shade fills all four channels of the 16 by 16 pixels. Tests encode the same shade again
    // and compare bytes, so equal input has to give equal output.
    std::vector<uint8_t> rgba(16 * 16 * 4, shade);
    const ByteBuffer jpeg = EncodeRgbaJpeg(rgba.data(), 16, 16, 16 * 4, 80);
    return std::string(reinterpret_cast<const char*>(jpeg.Data()), jpeg.Length());
}

std::string Part(const std::string& jpeg) {
    return "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
           "\r\n\r\n" + jpeg + "\r\n";
}

constexpr const char* kStreamHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n";

std::string LatestJpeg() {
    const ByteBuffer latest = FrameHub::LatestJpeg(0);
    return std::string(reinterpret_cast<const char*>(latest.Data()), latest.Length());
}

// Frames the hub has counted for camera 0.
int32_t FrameCount() {
    // The start value is an impossible count. If the hub leaves it untouched, camera 0 has no
    // frame yet and the answer is 0.
    int32_t seen = -999;
    FrameHub::FrameForViewer(0, seen, 0);
    return seen == -999 ? 0 : seen;
}

class MJPEGSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        PXAnalytics::startSession(m_analytics);
        FrameHub::SetClockForTesting(&m_clock);
        FrameHub::ClearAll();
    }
    void TearDown() override {
        // The reader goes first, while the hub, its test clock and the analytics session are still
        // in place.
        m_reader.reset();
        FrameHub::ClearAll();
        FrameHub::SetClockForTesting(nullptr);
        PXAnalytics::stopSessionForTesting();
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_listener.Port()) + path;
    }
    void SaveCamera(const std::string& url, const std::string& login = "",
                    const std::string& password = "", int mjpegType = 0) {
        CameraSettings settings(0);
        settings.type = 1;
        settings.mjpegURL = url;
        settings.mjpegLogin = login;
        settings.mjpegPass = password;
        settings.mjpegType = mjpegType;
        ASSERT_TRUE(settings.Save(0, "test"));
    }
    void StartReader(const std::string& url,
                     NameResolver::ResolveFunction resolve = NameResolver::ResolveWithSystem) {
        m_reader.reset();
        // Connections an earlier reader left in the queue are not this one's.
        while (m_listener.WaitPending(0ms)) ::close(m_listener.Accept(0ms));
        m_reader = std::make_unique<MJPEGSocket>(0, &m_owner, m_clock, std::move(resolve));
        ASSERT_EQ(0, m_reader->Create(0));
        m_reader->Connect(url);
    }
    // Turns until the reader has nothing more to do at this moment.
    void Settle() {
        for (int i = 0; i < 50 && m_reader->Process() > 0; ++i) {
        }
    }
    // Accepts the reader's next connection and returns its request; empty
    // when none came.
    std::string NextRequest() {
        for (int i = 0; i < 2000 && !m_listener.WaitPending(1ms); ++i) m_reader->Process();
        const int fd = m_listener.Accept(100ms);
        if (fd == -1)
            return {};
        m_camera.Adopt(fd);
        std::string request;
        for (int i = 0; i < 2000 && request.find("\r\n\r\n") == std::string::npos; ++i) {
            m_reader->Process();
            if (!m_camera.Readable(1ms))
                continue;
            const std::vector<uint8_t> bytes = m_camera.Read(65536, 0ms);
            if (bytes.empty())
                break;
            request.append(bytes.begin(), bytes.end());
        }
        return request;
    }
    void Reply(const std::string& bytes) {
        ASSERT_TRUE(m_camera.Write(std::vector<uint8_t>(bytes.begin(), bytes.end())));
        Settle();
    }
    std::string RequestLineOf(const std::string& request) const {
        return request.substr(0, request.find("\r\n"));
    }
    std::string Error() const { return CameraStatusTable::GetNetworkCameraError(0); }
    std::vector<std::string> AuthTypesReported() const {
        std::vector<std::string> types;
        for (const MemoryAnalyticsSink::RecordedEvent& event : m_analytics->Events())
            if (event.name == "IP Camera Auth Type")
                types.push_back(std::get<std::string>(event.attributes.at(0).second));
        return types;
    }

    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock};
    std::shared_ptr<MemoryAnalyticsSink> m_analytics = std::make_shared<MemoryAnalyticsSink>();
    testing::LoopbackListener m_listener;
    testing::LoopbackTcpPeer m_camera;
    CountingOwner m_owner;
    std::unique_ptr<MJPEGSocket> m_reader;
};

TEST_F(MJPEGSocketTest, RequestBytes) {
    struct Case {
        const char* path;
        const char* login;
        const char* password;
        std::string requestLine;
        std::string authorization;
    };
    // Basic encodes login, colon and password as they are: bG9naW46 is "login:", with the colon
    // kept for an empty password. The query needs escapes instead, so the blank becomes %20 and &
    // becomes %26, and it is joined with ? or, after an existing query, with &. With no login and
    // no password there is no Authorization line.
    const Case cases[] = {
        {"/video.mjpg", "login", "", "GET /video.mjpg HTTP/1.1",
         "Authorization: Basic bG9naW46\r\n"},
        {"/video.mjpg", "", "", "GET /video.mjpg HTTP/1.1", ""},
        // The query carries the credentials, escaped.
        {"/video.cgi", "a b", "p&w", "GET /video.cgi?user=a%20b&pwd=p%26w HTTP/1.1",
         "Authorization: Basic YSBiOnAmdw==\r\n"},
        {"/video.cgi?resolution=32", "u", "p", "GET /video.cgi?resolution=32&user=u&pwd=p HTTP/1.1",
         "Authorization: Basic dTpw\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SaveCamera(Url(c.path), c.login, c.password);
        StartReader(Url(c.path));
        // The entire request is compared, so the order of the header lines and the closing blank
        // line count too.
        EXPECT_EQ(c.requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(m_listener.Port()) +
                      "\r\nUser-Agent: VyraSource 1.3.4.7\r\n" + c.authorization + "\r\n",
                  NextRequest());
    }
}

TEST_F(MJPEGSocketTest, ChunkedReplyIsAskedAgainAsHttp10Once) {
    SaveCamera(Url("/video.mjpg"));
    StartReader(Url("/video.mjpg"));
    EXPECT_EQ("GET /video.mjpg HTTP/1.1", RequestLineOf(NextRequest()));
    // HTTP/1.0 has no chunked transfer, so asking with it is a way to get the images without chunk
    // sizes between them. The switch is made once; repeating it would never end with a camera that
    // chunks regardless.
    Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(m_reader->IsUsingHttp10());
    EXPECT_FALSE(m_reader->IsReconnectPending());  // at once, not later
    EXPECT_EQ("GET /video.mjpg HTTP/1.0", RequestLineOf(NextRequest()));
    // A camera that chunks anyway is read as it is.
    const std::string jpeg = Jpeg(10);
    Reply(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + Part(jpeg));
    EXPECT_EQ(jpeg, LatestJpeg());
    EXPECT_TRUE(m_reader->IsValid());
}

TEST_F(MJPEGSocketTest, BadRepliesShowTheirStatusAndRetryAfterFiveSeconds) {
    struct Case {
        std::string reply;
        std::string error;
    };
    // An unreadable status is -1 and is shown as an unsigned 32-bit number, hence 4294967295.
    const Case cases[] = {
        {"HTTP/1.1 503 Busy\r\n\r\n", "503 - Error"},
        {std::string(1023, 'x'), "4294967295 - Error"},
        // A header that does not end within 64 KiB.
        {"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'), "4294967295 - Error"},
    };
    SaveCamera(Url("/video.mjpg"));
    StartReader(Url("/video.mjpg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The first round takes the connection made by StartReader; later rounds take the retry
        // that ended the round before.
        ASSERT_FALSE(NextRequest().empty());
        Reply(c.reply);
        EXPECT_EQ(c.error, Error());
        EXPECT_TRUE(m_reader->IsReconnectPending());
        // 4,900 ms is still too early, so Process has nothing to do and no connection arrives. The
        // next 100 ms complete the five seconds, and that turn starts the retry.
        m_clock.Advance(4900ms);
        EXPECT_EQ(0, m_reader->Process());
        EXPECT_FALSE(m_listener.WaitPending(20ms));
        m_clock.Advance(100ms);
        EXPECT_EQ(1, m_reader->Process());
        // Clears the text so that the next round cannot pass on an old error; the last two cases
        // expect the same one.
        CameraStatusTable::SetNetworkCameraError(0, "");
    }
}

TEST_F(MJPEGSocketTest, StatusLineSplitAcrossReadsWaits) {
    SaveCamera(Url("/video.mjpg"));
    StartReader(Url("/video.mjpg"));
    ASSERT_FALSE(NextRequest().empty());
    // Read too early, this would be status 2 and an error. The 00 that follows completes it to
    // 200.
    Reply("HTTP/1.1 2");
    EXPECT_EQ("", Error());
    EXPECT_FALSE(m_reader->IsReconnectPending());
    const std::string jpeg = Jpeg(20);
    Reply(std::string("00 OK\r\nContent-Type: image/jpeg\r\n\r\n") + jpeg);
    EXPECT_EQ(jpeg, LatestJpeg());
}

TEST_F(MJPEGSocketTest, BasicChallengeIsAnsweredOnceThenRefusalStopsTheReader) {
    SaveCamera(Url("/video.mjpg"), "admin", "wrong");
    StartReader(Url("/video.mjpg"));
    // This is "admin:wrong" in Base64. It is sent with the very first request, before the camera
    // has asked for it.
    const std::string basic = "Authorization: Basic YWRtaW46d3Jvbmc=\r\n";
    EXPECT_NE(std::string::npos, NextRequest().find(basic));
    // The header name and scheme are in lower case here and must still be recognised. This first
    // refusal leads to one more request with the credentials.
    Reply("HTTP/1.1 401 Unauthorized\r\nwww-authenticate: basic realm=\"cam\"\r\n\r\n");
    EXPECT_EQ(MJPEGSocket::kAuthBasic, m_reader->GetAuthType());
    EXPECT_NE(std::string::npos, NextRequest().find(basic));
    Reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n");
    EXPECT_EQ(kAuthFailed, Error());
    EXPECT_FALSE(m_reader->IsValid());
    // A refused login is final, unlike the five-second retries: even two minutes later Process
    // reports -1 and no connection is made.
    m_clock.Advance(120s);
    EXPECT_EQ(-1, m_reader->Process());
    EXPECT_FALSE(m_listener.WaitPending(20ms));
}

TEST_F(MJPEGSocketTest, UnknownSchemeIsRefusedAtOnce) {
    SaveCamera(Url("/video.mjpg"), "admin", "pw");
    StartReader(Url("/video.mjpg"));
    ASSERT_FALSE(NextRequest().empty());
    // The scheme is neither Basic nor Digest, so there is nothing to answer with and no second
    // request is tried.
    Reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n\r\n");
    EXPECT_EQ(kAuthFailed, Error());
    EXPECT_EQ(-1, m_reader->Process());
}

// The Authorization line's parameter value, quoted or not.
std::string DigestParameter(const std::string& request, const std::string& name) {
    const size_t line = request.find("Authorization: Digest ");
    if (line == std::string::npos)
        return {};
    const std::string text = request.substr(line, request.find("\r\n", line) - line);
    // The blank in front keeps a search for nonce from matching inside cnonce.
    const size_t at = text.find(" " + name + "=");
    if (at == std::string::npos)
        return {};
    // Skips the blank, the name and the equals sign; for cnonce that is 6 + 2 = 8 characters. A
    // quoted value then ends at its closing quote, an unquoted one at the comma or the end of the
    // line.
    size_t start = at + name.size() + 2;
    const bool quoted = text[start] == '"';
    if (quoted)
        ++start;
    const size_t end = text.find(quoted ? "\"" : ",", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST_F(MJPEGSocketTest, DigestChallengeIsAnsweredAndCounted) {
    SaveCamera(Url("/video.mjpg"), "admin", "secret");
    StartReader(Url("/video.mjpg"));
    ASSERT_FALSE(NextRequest().empty());
    Reply(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Camera\", "
        "nonce=\"n0nce\", opaque=\"0paque\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(MJPEGSocket::kAuthDigest, m_reader->GetAuthType());

    const std::string ha1 = Md5Hex("admin:Camera:secret");
    const std::string ha2 = Md5Hex("GET:/video.mjpg");
    // The camera's nonce is used for both requests, so the count has to rise with each of them.
    // The client nonce is random and is therefore read from the request before the expected hash
    // is built.
    for (const char* nc : {"00000001", "00000002"}) {
        SCOPED_TRACE(nc);
        const std::string request = NextRequest();
        const std::string cnonce = DigestParameter(request, "cnonce");
        EXPECT_EQ(8u, cnonce.size());
        const size_t line = request.find("Authorization:");
        ASSERT_NE(std::string::npos, line);
        EXPECT_EQ(
            "Authorization: Digest username=\"admin\", realm=\"Camera\", nonce=\"n0nce\", "
            "uri=\"/video.mjpg\", response=\"" +
                Md5Hex(ha1 + ":n0nce:" + nc + ":" + cnonce + ":auth:" + ha2) +
                "\", opaque=\"0paque\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"\r\n",
            request.substr(line, request.find("\r\n", line) + 2 - line));
        // Once Digest is chosen, the Basic line of the first request must not be sent alongside
        // it.
        EXPECT_EQ(std::string::npos, request.find("Basic"));
        // The chunked reply makes the reader ask again at once.
        Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    }
}

TEST_F(MJPEGSocketTest, ImagesOfOneReadAreTakenInOrderAndThinnedTo65Ms) {
    SaveCamera(Url("/video.mjpg"));
    StartReader(Url("/video.mjpg"));
    ASSERT_FALSE(NextRequest().empty());
    const int32_t before = FrameCount();
    // All three images arrive at the same clock time, so the first is shown and the other two fall
    // within its 65 ms.
    Reply(kStreamHeader + Part(Jpeg(1)) + Part(Jpeg(2)) + Part(Jpeg(3)));
    EXPECT_EQ(Jpeg(1), LatestJpeg());
    EXPECT_EQ(before + 1, FrameCount());
    EXPECT_EQ(1, m_owner.starts);

    // At 40 ms image 4 is still too early. At 70 ms image 5 passes and image 6, arriving with it,
    // is dropped, which makes two frames in all.
    m_clock.Advance(40ms);
    Reply(Part(Jpeg(4)));
    EXPECT_EQ(Jpeg(1), LatestJpeg());
    m_clock.Advance(30ms);
    Reply(Part(Jpeg(5)) + Part(Jpeg(6)));
    EXPECT_EQ(Jpeg(5), LatestJpeg());
    EXPECT_EQ(before + 2, FrameCount());
    EXPECT_EQ(1, m_owner.starts);
    // Six images arrived but the type is reported once, as None because no login is saved.
    EXPECT_EQ(std::vector<std::string>{"None"}, AuthTypesReported());
    EXPECT_TRUE(m_reader->IsPathConfirmed());
}

TEST_F(MJPEGSocketTest, OfflinePlaceholderOncePerSilence) {
    // Without a loadable offline image the placeholder check below would have nothing to find.
    ASSERT_GT(LoadOfflineImage().Length(), 0u);
    SaveCamera(Url("/video.mjpg"), "admin", "");
    StartReader(Url("/video.mjpg"));
    ASSERT_FALSE(NextRequest().empty());
    m_clock.Advance(61s);
    m_reader->Process();
    EXPECT_EQ(0, FrameCount());  // no image yet, so no placeholder either

    m_clock.Advance(5s);  // the silence made it reconnect
    ASSERT_FALSE(NextRequest().empty());
    Reply(kStreamHeader + Part(Jpeg(7)));
    const int32_t withImage = FrameCount();
    // Exactly 60 seconds of silence is not enough; the extra second brings the placeholder,
    // counted as one frame. Two more silent minutes must not add another.
    m_clock.Advance(60s);
    m_reader->Process();
    EXPECT_EQ(withImage, FrameCount());
    m_clock.Advance(1s);
    m_reader->Process();
    EXPECT_TRUE(IsOfflineImage(FrameHub::LatestJpeg(0)));
    EXPECT_EQ(withImage + 1, FrameCount());
    m_clock.Advance(120s);
    m_reader->Process();
    EXPECT_EQ(withImage + 1, FrameCount());
    // A login with an empty password still counts as Basic.
    EXPECT_EQ(std::vector<std::string>{"Basic"}, AuthTypesReported());
}

TEST_F(MJPEGSocketTest, OneImagePerRequestReconnectsAfterEachImage) {
    SaveCamera(Url("/snap.jpg"), "", "", 1);
    StartReader(Url("/snap.jpg"));
    for (uint8_t shade : {30, 40}) {
        ASSERT_EQ("GET /snap.jpg HTTP/1.1", RequestLineOf(NextRequest()));
        m_clock.Advance(100ms);
        const std::string jpeg = Jpeg(shade);
        Reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n" +
              jpeg);
        EXPECT_EQ(jpeg, LatestJpeg());
        m_clock.Advance(100ms);
    }
}

TEST_F(MJPEGSocketTest, ASingleImageCameraIsAskedNoMoreOftenThanItsImagesAreTaken) {
    // A camera that answers at once, on the manual clock in 5 ms steps.
    SaveCamera(Url("/snap.jpg"), "", "", 1);
    StartReader(Url("/snap.jpg"));
    const std::string jpeg = Jpeg(50);
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg;
    const int32_t before = FrameCount();
    int requests = 0;
    const Clock::MonoTime end = m_clock.Monotonic() + 2s;
    while (m_clock.Monotonic() < end) {
        for (int i = 0; i < 20; ++i) m_reader->Process(0ms);
        if (m_listener.WaitPending(0ms)) {
            ASSERT_FALSE(NextRequest().empty());
            ++requests;
            Reply(reply);
        }
        m_clock.Advance(5ms);
    }
    // About 15 a second, and every image asked for is taken.
    EXPECT_GE(requests, 29);
    EXPECT_LE(requests, 32);
    EXPECT_EQ(FrameCount() - before, requests);
}

// Frames of a stream camera at the hub per second, for arrival times on the
// manual clock.
TEST_F(MJPEGSocketTest, TheSpacingRuleKeepsAJitteryFifteenFpsCameraAndThinsAFastOne) {
    struct Case {
        const char* name;
        double periodMs;
        int jitterMs;  // each arrival moved by up to this much either way
        double minFps, maxFps;
    };
    const Case cases[] = {
        {"15 fps, +-10 ms", 1000.0 / 15, 10, 14.5, 15.0},
        {"15 fps, 61 and 72 ms apart", 66.5, 0, 14.5, 15.1},
        {"30 fps", 1000.0 / 30, 0, 14.0, 15.5},
        {"30 fps, +-10 ms", 1000.0 / 30, 10, 14.0, 15.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHub::ClearAll();
        SaveCamera(Url("/video.mjpg"));
        StartReader(Url("/video.mjpg"));
        ASSERT_FALSE(NextRequest().empty());
        Reply(kStreamHeader);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> jitter(-c.jitterMs, c.jitterMs);
        const Clock::MonoTime start = m_clock.Monotonic();
        const int32_t before = FrameCount();
        const int seconds = 20;
        const int frames = static_cast<int>(seconds * 1000 / c.periodMs);
        for (int i = 0; i < frames; ++i) {
            double at = i * c.periodMs + jitter(random);
            if (c.jitterMs == 0 && c.periodMs == 66.5)
                at = (i / 2) * 133.0 + (i % 2) * 61.0;
            const auto due = start + std::chrono::microseconds(static_cast<int64_t>(at * 1000));
            if (due > m_clock.Monotonic())
                m_clock.Advance(due - m_clock.Monotonic());
            Reply(Part(Jpeg(static_cast<uint8_t>(i))));
        }
        const double fps = (FrameCount() - before) / static_cast<double>(seconds);
        EXPECT_GE(fps, c.minFps);
        EXPECT_LE(fps, c.maxFps);
    }
}

TEST_F(MJPEGSocketTest, ProbesKnownPathsAndStoresTheOneThatDelivers) {
    struct Case {
        size_t deliveringRow;  // 1-based, as the table counts
        int32_t storedType;
    };
    // Both rows get the same kind of reply, so the difference in the stored type comes from the
    // row and not from what the camera sent.
    for (const Case c : {Case{5, 1}, Case{33, 0}}) {
        SCOPED_TRACE(c.deliveringRow);
        CameraStatusTable::SetNetworkCameraError(0, "");
        SaveCamera(Url("/nothing-here"));
        StartReader(Url("/nothing-here"));
        std::vector<int> posted;
        auto token = NotificationCenter::Default().AddObserver(
            kProbedUrlUpdatedNotification,
            [&posted](const Notification& n) { posted.push_back(*n.Int(kCameraIndexKey)); });

        ASSERT_EQ("GET /nothing-here HTTP/1.1", RequestLineOf(NextRequest()));
        // The status is fine, but 1,024 body bytes without an image start make the parser give up.
        // No image has confirmed this path yet, so the reader starts probing instead of retrying
        // it.
        Reply("HTTP/1.1 200 OK\r\n\r\n" + std::string(1024, 'x'));  // no JPEG here
        EXPECT_TRUE(m_reader->IsProbing());
        const std::vector<KnownCameraUrlPath>& rows = m_reader->GetProbeTable().Rows();
        // Rows count from 1 and the vector from 0. For delivering row 5, rows 1 to 4 are refused
        // first. The clock never moves in this loop, so a 404 while probing must lead to the next
        // row at once.
        for (size_t row = 1; row < c.deliveringRow; ++row) {
            ASSERT_EQ("GET " + rows[row - 1].path + " HTTP/1.1", RequestLineOf(NextRequest()));
            if (row == 2) {
                // A row that asks for credentials is asked again with them.
                Reply("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n");
                ASSERT_EQ("GET " + rows[row - 1].path + " HTTP/1.1", RequestLineOf(NextRequest()));
            }
            Reply("HTTP/1.1 404 Not Found\r\n\r\n");
        }
        ASSERT_EQ("GET " + rows[c.deliveringRow - 1].path + " HTTP/1.1",
                  RequestLineOf(NextRequest()));
        const std::string jpeg = Jpeg(50);
        Reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n" +
              jpeg);
        EXPECT_EQ(jpeg, LatestJpeg());
        EXPECT_FALSE(m_reader->IsProbing());
        // Loads the camera afresh to see what was really saved: the full URL with host and port,
        // not just the path.
        const CameraSettings stored(0);
        EXPECT_EQ(Url(rows[c.deliveringRow - 1].path), stored.mjpegURL);
        EXPECT_EQ(c.storedType, stored.mjpegType);
        // The notification is delivered through the main queue, so that has to run before the
        // observer has seen anything.
        MainQueue::Shared().RunPending();
        EXPECT_EQ(std::vector<int>{0}, posted);
        EXPECT_EQ("", Error());
    }
}

// A path that has delivered an image is kept: what would start probing on
// a new path only reconnects to it after 5 s, and "MJPEGURL" stays.
TEST_F(MJPEGSocketTest, AConfirmedPathIsOnlyAskedAgainAfterFiveSeconds) {
    const struct {
        const char* name;
        std::string afterImage;
        bool newConnection;  // afterImage answers the next request
    } cases[] = {
        {"no JPEG data after the image", std::string(1100, 'x'), false},
        {"a 404 to the next request", "HTTP/1.1 404 Not Found\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveCamera(Url("/video.mjpg"));
        StartReader(Url("/video.mjpg"));
        ASSERT_FALSE(NextRequest().empty());
        const std::string jpeg = Jpeg(60);
        if (c.newConnection) {
            Reply(kStreamHeader + Part(jpeg));
            ASSERT_EQ(jpeg, LatestJpeg());
            // The camera drops the stream; after 10 s of silence the reader
            // asks again and gets a 404.
            m_camera.Close();
            m_clock.Advance(10001ms);
            m_reader->Process();
            ASSERT_TRUE(m_reader->IsReconnectPending());
            m_clock.Advance(5s);
            ASSERT_FALSE(NextRequest().empty());
            Reply(c.afterImage);
        } else {
            Reply(kStreamHeader + Part(jpeg) + c.afterImage);
        }
        EXPECT_FALSE(m_reader->IsProbing());
        EXPECT_TRUE(m_reader->IsReconnectPending());
        m_clock.Advance(4900ms);
        EXPECT_EQ(0, m_reader->Process());
        EXPECT_FALSE(m_listener.WaitPending(20ms));
        m_clock.Advance(100ms);
        EXPECT_EQ("GET /video.mjpg HTTP/1.1", RequestLineOf(NextRequest()));
        EXPECT_EQ(Url("/video.mjpg"), CameraSettings(0).mjpegURL);
    }
}

TEST_F(MJPEGSocketTest, ControlCharactersAreRefusedBeforeAnyRequest) {
    // A line break in the URL would end the request line and turn the rest into a header line of
    // its own, so the reader stops for good without connecting.
    StartReader(Url("/video.mjpg\r\nX-Injected: 1"));
    EXPECT_EQ(kConnectFailed, Error());
    EXPECT_EQ(-1, m_reader->Process());
    EXPECT_FALSE(m_listener.WaitPending(20ms));

    CameraStatusTable::SetNetworkCameraError(0, "");
    // The login is checked later than the URL, when the request is due, which is why a connection
    // is accepted here and why the error is the one for authorization.
    SaveCamera(Url("/video.mjpg"), "admin\r\nX-Injected: 1", "pw");
    StartReader(Url("/video.mjpg"));
    EXPECT_EQ("", NextRequest());  // connected, then closed without a word
    EXPECT_EQ(kAuthFailed, Error());
    EXPECT_FALSE(m_reader->IsValid());
}

TEST_F(MJPEGSocketTest, ConnectFailureAndSilenceRetryAfterFiveSeconds) {
    uint16_t closedPort = 0;
    {
        // The listener is closed at the end of this block, which leaves a port number that nothing
        // listens on.
        testing::LoopbackListener gone;
        closedPort = gone.Port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/video.mjpg";
    SaveCamera(url);
    StartReader(url);
    for (int i = 0; i < 200 && !m_reader->IsReconnectPending(); ++i) m_reader->Process();
    EXPECT_EQ(kConnectFailed, Error());

    CameraStatusTable::SetNetworkCameraError(0, "");
    SaveCamera(Url("/video.mjpg"));
    StartReader(Url("/video.mjpg"));
    ASSERT_FALSE(NextRequest().empty());
    // Ten seconds exactly is still tolerated; one millisecond more counts as silence and schedules
    // the retry, which then waits its own five seconds.
    m_clock.Advance(10s);
    m_reader->Process();
    EXPECT_FALSE(m_reader->IsReconnectPending());
    m_clock.Advance(1ms);
    m_reader->Process();
    EXPECT_TRUE(m_reader->IsReconnectPending());
    EXPECT_EQ("", Error());  // silence shows no error
    m_clock.Advance(5s);
    EXPECT_FALSE(NextRequest().empty());
}

TEST_F(MJPEGSocketTest, HostNamesResolveOffTheCallersThread) {
    const uint16_t port = m_listener.Port();
    const std::string url = "http://camera.test:" + std::to_string(port) + "/video.mjpg";
    SaveCamera(url);
    StartReader(url, [](const std::string& host, int p) {
        return host == "camera.test" ? NetAddress(0x7f000001u, p) : NetAddress();
    });
    EXPECT_EQ("GET /video.mjpg HTTP/1.1\r\nHost: camera.test:" + std::to_string(port) +
                  "\r\nUser-Agent: VyraSource 1.3.4.7\r\n\r\n",
              NextRequest());

    const std::string unknown = "http://nowhere.test:" + std::to_string(port) + "/video.mjpg";
    SaveCamera(unknown);
    // An empty address means the name was not found, which ends in the same error and retry as a
    // failed connection.
    StartReader(unknown, [](const std::string&, int) { return NetAddress(); });
    for (int i = 0; i < 2000 && !m_reader->IsReconnectPending(); ++i) {
        m_reader->Process();
        // The lookup runs on another thread and needs real time, which the manual clock cannot
        // give. No connection is expected; the call only waits up to 1 ms between turns.
        m_listener.WaitPending(1ms);
    }
    EXPECT_EQ(kConnectFailed, Error());
}

}  // namespace
}  // namespace vyra
