/*
 * Runs the camera audio reader against a loopback listener that plays the camera. Start saves the
 * settings and connects a new reader, NextRequest accepts the connection and returns what was
 * asked, and Reply sends an answer and lets the reader work through it. Results are read from the
 * shared camera status table, as audio pieces and an error text. Timeouts run on a manual clock,
 * so they pass only when a test advances it, while socket waits use real time.
 */
#include "capture/CameraAudioSocket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/CameraSettings.h"
#include "media/CameraStatusTable.h"
#include "peers/CameraWebServers.h"
#include "peers/LoopbackTcpPeer.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

constexpr int kCamera = 3;
constexpr const char* kMultipartHeader =
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=audio\r\n\r\n";

std::string PcmPart(size_t length, const char* lengthName = "Content-Length") {
    // The declared length covers only the payload; the closing line break lies outside it and
    // comes before the next boundary.
    return "--audio\r\nContent-Type: audio/pcm\r\n" + std::string(lengthName) + ": " +
           std::to_string(length) + "\r\n\r\n" + std::string(length, '\x01') + "\r\n";
}

class CameraAudioSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        ASSERT_TRUE(m_environment.SaveCameras(kCamera));
    }

    std::string CameraUrl(CameraAudioKind kind) const {
        // Indexed by the numeric value of the kind, so the order of the paths has to follow the
        // order of the enumerators.
        static constexpr const char* kPaths[] = {"/cgi/mjpg/mjpeg.cgi", "/video.mjpg",
                                                 "/video.cgi"};
        return "http://127.0.0.1:" + std::to_string(m_listener.Port()) +
               kPaths[static_cast<int>(kind)];
    }
    void Start(CameraAudioKind kind, const std::string& login = "",
               const std::string& password = "") {
        // Connect gets only the URL, so the login and password reach the reader through the saved
        // settings. Saving therefore has to come before the reader is used.
        CameraSettings settings(kCamera);
        settings.type = 1;
        settings.mjpegURL = CameraUrl(kind);
        settings.mjpegLogin = login;
        settings.mjpegPass = password;
        ASSERT_TRUE(settings.Save(kCamera, "test"));
        // The old reader goes first, so that it cannot queue another connection while the listener
        // is being drained.
        m_reader.reset();
        // Connections an earlier reader left in the queue are not this one's.
        while (m_listener.WaitPending(0ms)) ::close(m_listener.Accept(0ms));
        m_reader = std::make_unique<CameraAudioSocket>(kCamera, kind, m_clock);
        ASSERT_EQ(0, m_reader->Create(0));
        m_reader->Connect(settings.mjpegURL);
    }
    void Settle() {
        // Stops as soon as Process reports no work or a closed reader; the limit of 50 keeps a
        // reader that stays busy from hanging the test.
        for (int i = 0; i < 50 && m_reader->Process() > 0; ++i) {
        }
    }
    // Accepts the reader's next connection and returns its request; empty
    // when none came.
    std::string NextRequest() {
        // Reader and camera share this thread, so the wait alternates short polls with Process
        // calls; without them the reader would make no progress.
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
            // An empty read ends the loop, as does running out of rounds, so the returned request
            // can be incomplete.
            if (bytes.empty())
                break;
            request.append(bytes.begin(), bytes.end());
        }
        return request;
    }
    void Reply(const std::string& bytes) {
        ASSERT_TRUE(m_camera.Write(std::vector<uint8_t>(bytes.begin(), bytes.end())));
        // Gives loopback time to deliver the bytes, since Settle gives up at the first call that
        // finds nothing. The manual clock does not move meanwhile.
        std::this_thread::sleep_for(5ms);
        Settle();
    }
    std::string Error() const { return CameraStatusTable::GetNetworkCameraError(kCamera); }
    std::vector<uint32_t> PieceLengths() const {
        std::vector<uint32_t> lengths;
        // Taking the audio also removes it, so a second call shows only what arrived since. A
        // 332-byte piece becomes 166 floats, or 664 bytes, and is reported as 332 again.
        for (const AudioSample& sample : CameraStatusTable::TakeLiveAudio(kCamera))
            lengths.push_back(sample.Data().Length() / 2);  // float bytes / 2 = PCM bytes
        return lengths;
    }

    // Declared first because the environment is built with it. The reader is declared last and so
    // is destroyed before the clock and the sockets.
    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock, "camera-audio-test"};
    testing::LoopbackListener m_listener;
    testing::LoopbackTcpPeer m_camera;
    std::unique_ptr<CameraAudioSocket> m_reader;
};

TEST_F(CameraAudioSocketTest, RequestOfEachFamily) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_listener.Port()) + "\r\n";
    const std::string agent = "User-Agent: VyraSource 1.3.4.7\r\n";
    // "cam:p w" in Base64.
    const std::string basic = "Authorization: Basic Y2FtOnAgdw==\r\n";
    Start(CameraAudioKind::kCgiPcm, "cam", "p w");
    EXPECT_EQ("GET /cgi/audio/audio.cgi?type=PCM HTTP/1.1\r\n" + host + agent + basic + "\r\n",
              NextRequest());
    Start(CameraAudioKind::kPlainPcm);
    EXPECT_EQ("GET /audio.pcm HTTP/1.1\r\n" + host + agent + "\r\n", NextRequest());
    // The ASF request carries the login twice, in the query with the space escaped as %20 and in
    // the Basic header.
    Start(CameraAudioKind::kAsf, "cam", "p w");
    EXPECT_EQ("GET /videostream.asf?rate=23&user=cam&pwd=p%20w HTTP/1.1\r\n" + host + agent +
                  basic + "\r\n",
              NextRequest());
}

TEST_F(CameraAudioSocketTest, PartsInOneReadAndInPieces) {
    Start(CameraAudioKind::kPlainPcm);
    ASSERT_FALSE(NextRequest().empty());
    // Header and two parts in one write, a third cut in two.
    const std::string third = PcmPart(740, "content-LENGTH");
    // The third part has a 57-byte header, so the cut falls 43 bytes into its payload and nothing
    // of it may be played yet.
    Reply(kMultipartHeader + PcmPart(1000, "CONTENT-LENGTH") + PcmPart(370) + third.substr(0, 100));
    EXPECT_EQ("audio", m_reader->GetBoundary());
    EXPECT_EQ((std::vector<uint32_t>{332, 332, 332, 370}), PieceLengths());
    Reply(third.substr(100));
    EXPECT_EQ((std::vector<uint32_t>{370, 370}), PieceLengths());
    EXPECT_TRUE(m_reader->IsPartSeen());
    EXPECT_EQ("", Error());

    Start(CameraAudioKind::kCgiPcm);
    ASSERT_FALSE(NextRequest().empty());
    Reply(kMultipartHeader + PcmPart(2076));
    EXPECT_EQ((std::vector<uint32_t>{1024, 1024}), PieceLengths());
}

TEST_F(CameraAudioSocketTest, ChunkedReplyIsAskedAgainAsHttp10) {
    Start(CameraAudioKind::kPlainPcm);
    ASSERT_FALSE(NextRequest().empty());
    Reply(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
        "Content-Type: multipart/x-mixed-replace;boundary=audio\r\n\r\n");
    EXPECT_TRUE(m_reader->IsUsingHttp10());
    // The clock has not moved, so this second request comes without the five-second wait that
    // status replies cause.
    EXPECT_EQ("GET /audio.pcm HTTP/1.0\r\n", NextRequest().substr(0, 25));
}

TEST_F(CameraAudioSocketTest, StatusRepliesReconnectEveryFiveSeconds) {
    struct Case {
        const char* reply;
        std::string error;
    };
    // A 404 leaves the error text empty, a 401 sets a fixed explanation and the 503 shows its
    // status line. Its Retry-After of one second does not shorten the wait.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\n\r\n", ""},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n",
         "401 - Webcam Authorization Failure - Please make sure that the Camera Login and "
         "Password are correct and try again."},
        {"HTTP/1.1 503 Busy\r\nRetry-After: 1\r\n\r\n", "HTTP/1.1 503 Busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // The error belongs to the camera, not the reader, so the text of the previous case would
        // otherwise remain.
        CameraStatusTable::SetNetworkCameraError(kCamera, "");
        Start(CameraAudioKind::kPlainPcm);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_FALSE(NextRequest().empty());
            Reply(c.reply);
            EXPECT_EQ(c.error, Error());
            EXPECT_TRUE(m_reader->IsReconnectPending());
            // One millisecond short of five seconds nothing may happen; the next millisecond
            // starts the connection that the second round accepts.
            m_clock.Advance(4999ms);
            EXPECT_EQ(0, m_reader->Process());
            EXPECT_FALSE(m_listener.WaitPending(20ms));
            m_clock.Advance(1ms);
            EXPECT_EQ(1, m_reader->Process());
        }
    }
}

TEST_F(CameraAudioSocketTest, MissingBoundaryOrLengthCloses) {
    Start(CameraAudioKind::kPlainPcm);
    ASSERT_FALSE(NextRequest().empty());
    Reply("HTTP/1.1 200 OK\r\nContent-Type: audio/basic\r\n\r\nxxxx");
    EXPECT_EQ(CameraAudioSocket::MissingBoundaryText(), Error());
    EXPECT_FALSE(m_reader->IsValid());
    EXPECT_FALSE(m_reader->IsReconnectPending());
    // A closed reader keeps returning -1, and the error text stays in place for the user.
    EXPECT_EQ(-1, m_reader->Process());
    EXPECT_NE(std::string::npos, Error().find("Reason: Cannot find multipart boundary.\n\n"));

    CameraStatusTable::SetNetworkCameraError(kCamera, "");
    Start(CameraAudioKind::kPlainPcm);
    ASSERT_FALSE(NextRequest().empty());
    Reply(std::string(kMultipartHeader) + "--audio\r\nContent-Type: audio/pcm\r\n\r\n");
    EXPECT_EQ(CameraAudioSocket::MissingContentLengthText(), Error());
    EXPECT_FALSE(m_reader->IsReconnectPending());

    // Once parts have played, the same fault only reconnects.
    CameraStatusTable::SetNetworkCameraError(kCamera, "");
    Start(CameraAudioKind::kPlainPcm);
    ASSERT_FALSE(NextRequest().empty());
    // The first part is valid and counts as played, so the part without a length sets no error and
    // leads to a reconnect.
    Reply(kMultipartHeader + PcmPart(370) + "--audio\r\nX: y\r\n\r\n");
    EXPECT_EQ("", Error());
    EXPECT_TRUE(m_reader->IsReconnectPending());
}

TEST_F(CameraAudioSocketTest, SilenceReconnects) {
    Start(CameraAudioKind::kPlainPcm);
    ASSERT_FALSE(NextRequest().empty());
    Reply(kMultipartHeader);
    // Exactly ten seconds of silence are still tolerated; the limit is passed at 10001 ms.
    m_clock.Advance(10000ms);
    m_reader->Process();
    EXPECT_EQ("", Error());
    m_clock.Advance(1ms);
    m_reader->Process();
    EXPECT_EQ(CameraAudioSocket::kNoAudioText, Error());
    EXPECT_TRUE(m_reader->IsReconnectPending());
}

TEST_F(CameraAudioSocketTest, AsfStreamStartsWithTheNextRead) {
    Start(CameraAudioKind::kAsf);
    ASSERT_FALSE(NextRequest().empty());
    const testing::AsfCameraStream stream(36);
    std::mt19937 random(9);
    std::string payload;
    for (int b = 0; b < 4; ++b) payload += testing::AsfCameraStream::RandomBlock(random, 36);
    // The bytes behind the header wait for the next read.
    Reply("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + stream.Header() +
          stream.Packet(1, payload));
    EXPECT_TRUE(PieceLengths().empty());
    // This packet holds no audio. Its arrival causes the read that also parses the bytes held back
    // from the first reply.
    Reply(stream.Packet(2, "video"));
    // Four blocks give four pieces: an alignment of 36 means 2 * 36 - 7 = 65 samples per block, or
    // 130 PCM bytes.
    EXPECT_EQ(std::vector<uint32_t>(4, 2 * 65), PieceLengths());
    EXPECT_TRUE(m_reader->GetAsfParser().IsInData());
    // A new socket reads a new stream.
    m_reader->Close();
    ASSERT_EQ(0, m_reader->Create(0));
    EXPECT_FALSE(m_reader->GetAsfParser().IsInData());
}

}  // namespace
}  // namespace vyra
