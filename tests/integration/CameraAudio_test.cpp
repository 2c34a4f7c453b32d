// The camera-audio reader against lighttpd on 127.0.0.1: CGIs stand in for
// the three camera families (multipart PCM with and without the 28-byte
// prefix, an ASF stream of IMA ADPCM), for a camera without audio (404) and
// for one whose reply has no multipart boundary. lighttpd chunks a CGI's
// reply to HTTP/1.1, so every stream also takes the HTTP/1.0 retry. The
// reader runs on a manual clock; its 5 s waits are stepped over by hand.
#include "capture/CameraAudioSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/CameraSettings.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "peers/CameraWebServers.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using Auth = testing::LighttpdCameraServer::Auth;
using testing::AsfCameraStream;

// SaveCameras, the settings, the reader and the status table all get this one number. A sample or
// error filed under another camera would not be seen by these tests.
constexpr int kCamera = 4;

// A CGI that writes its header, then each file in turn (a pause between
// them), then stays open.
std::string StreamingCgi(const std::string& contentType, const std::vector<std::string>& files) {
    // The doubled backslashes leave \r\n for the shell's printf to turn into line ends, so the
    // header closes with an empty line. contentType lands inside single quotes and in printf's
    // format string, so it must hold neither a quote nor a percent sign.
    std::string script = "#!/bin/sh\nprintf 'Content-Type: " + contentType + "\\r\\n\\r\\n'\n";
    for (const std::string& file : files) script += "cat '" + file + "'\nsleep 0.2\n";
    // exec puts sleep in the shell's place and keeps the reply open for 30 s. That is longer than
    // the longest Drive here (15 s), so the stream does not end while samples are still being
    // collected.
    return script + "exec sleep 30\n";
}

// The payload is binary, so its length is what tells where it ends; the closing line break is not
// counted in it. The header's name is a parameter so that a test can vary its letter case.
std::string PcmPart(const std::string& lengthName, const std::string& payload) {
    return "--audio\r\nContent-Type: audio/pcm\r\n" + lengthName + ": " +
           std::to_string(payload.size()) + "\r\n\r\n" + payload + "\r\n";
}

std::string RandomBytes(std::mt19937& random, size_t length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

// The samples of a PCM piece, as the table holds them.
std::vector<float> AsFloats(const std::string& pcm) {
    // Low byte first: 00 80 is 0x8000, that is -32768, and gives -1.0; 00 40 gives 0.5. The casts
    // to uint8_t keep a low byte above 0x7f from spreading its sign into the high one. A 16-bit
    // value over 32768 is exact in a float, so the tests can compare with plain equality. An odd
    // last byte is dropped.
    std::vector<float> values;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        values.push_back(
            static_cast<float>(static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) |
                                                    (static_cast<uint8_t>(pcm[i + 1]) << 8))) /
            32768.0f);
    return values;
}

std::vector<float> Floats(const AudioSample& sample) {
    // Length() counts bytes, so four of them make one value: a 1024-byte PCM piece becomes 512
    // floats, or 2048 bytes here.
    const auto* data = reinterpret_cast<const float*>(sample.Data().Data());
    return std::vector<float>(data, data + sample.Data().Length() / 4);
}

class CameraAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_environment.IsReady());
        ASSERT_TRUE(m_environment.SaveCameras(kCamera));
        if (!testing::LighttpdCameraServer::Available())
            GTEST_SKIP() << "lighttpd, htpasswd or ffmpeg is missing (scripts/setup installs them)";
        // Two of the audio paths end in .pcm and .asf; without this lighttpd would send the
        // scripts as files instead of running them. It has to come before Start, as lighttpd reads
        // its configuration when it starts.
        m_server.AddConfiguration("cgi.assign += ( \".pcm\" => \"\", \".asf\" => \"\" )\n");
        ASSERT_TRUE(m_server.Start());
    }
    // This also runs after a skip or a failed SetUp, when m_reader is still null, which reset()
    // accepts. The reader goes while the server, the environment and the clock it was given still
    // exist.
    void TearDown() override { m_reader.reset(); }

    // Saves the camera with a URL of the family and starts a reader on it.
    void StartReader(CameraAudioKind kind, const std::string& cameraPath) {
        CameraSettings settings(kCamera);
        settings.type = 1;
        settings.mjpegURL = m_server.Url(cameraPath);
        ASSERT_TRUE(settings.Save(kCamera, "test"));
        m_reader = std::make_unique<CameraAudioSocket>(kCamera, kind, m_clock);
        ASSERT_EQ(0, m_reader->Create(0));
        // The reader gets the camera's image URL, not the audio one, and works out the audio path
        // from it and the kind: /video.mjpg with kPlainPcm leads to audio.pcm. The tests put their
        // scripts at these derived paths.
        m_reader->Connect(settings.mjpegURL);
    }
    bool WriteFile(const std::string& name, const std::string& bytes) {
        // Steps out of the document root, so the raw bytes lie in the server's folder, where
        // FilePath() finds them for the scripts' cat.
        return m_server.AddDocument("../" + name, bytes);
    }
    std::string FilePath(const std::string& name) const {
        return (m_server.Folder() / name).string();
    }

    // Turns (the reader's, or turn) until done() or the real time-out; the
    // manual clock follows the real one when asked.
    void Drive(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               bool followRealTime = true, const std::function<void()>& turn = {}) {
        auto mark = std::chrono::steady_clock::now();
        const auto deadline = mark + timeout;
        // Running out of time is not reported, so callers must check their condition again
        // afterwards. The deadline is always in real time, even when the manual clock stands
        // still.
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (followRealTime) {
                const auto now = std::chrono::steady_clock::now();
                // Advances by just the time since the last turn, so the manual clock neither loses
                // nor repeats any. Without this the reader's own timers would stand still while
                // the network moves on.
                m_clock.Advance(now - mark);
                mark = now;
            }
            // A turn passed in replaces the reader's Process() and must do its own sleeping. For
            // the reader, a result of 0 or less means an idle turn, and the short sleep keeps the
            // loop from spinning.
            if (turn)
                turn();
            else if (m_reader->Process() <= 0)
                std::this_thread::sleep_for(1ms);
            // Taking the samples empties the table, so they are gathered in m_samples, which the
            // done() conditions count.
            for (AudioSample& sample : CameraStatusTable::TakeLiveAudio(kCamera))
                m_samples.push_back(std::move(sample));
        }
    }
    std::string Error() const { return CameraStatusTable::GetNetworkCameraError(kCamera); }

    // The environment is built on the clock, so the clock must be declared first; members are
    // destroyed in reverse order.
    ManualClock m_clock;
    test::CameraTestEnvironment m_environment{m_clock, "camera-audio-test"};
    testing::LighttpdCameraServer m_server{Auth::kNone, "", ""};
    std::unique_ptr<CameraAudioSocket> m_reader;
    std::vector<AudioSample> m_samples;
};

TEST_F(CameraAudioTest, MultipartPcmOfBothFamilies) {
    std::mt19937 random(11);
    struct Case {
        CameraAudioKind kind;
        const char* cameraPath;
        const char* audioPath;
        std::vector<std::pair<std::string, size_t>> parts;  // length name, length
        std::vector<std::pair<size_t, size_t>> pieces;      // part, offset into its audio
        size_t pieceLength;
    };
    // The first part has 2076 - 28 = 2048 audio bytes, two pieces of 1024. In the second case 1000
    // = 3 * 332 + 4: the 4 bytes left over are dropped, not joined to the next part, whose pieces
    // start again at offset 0. The header names differ in case to show that the reader ignores it.
    const Case cases[] = {
        {CameraAudioKind::kCgiPcm,
         "/cgi/mjpg/mjpeg.cgi",
         "cgi/audio/audio.cgi",
         {{"content-length", 2076}},
         {{0, 0}, {0, 1024}},
         1024},
        {CameraAudioKind::kPlainPcm,
         "/video.mjpg",
         "audio.pcm",
         {{"CONTENT-LENGTH", 1000}, {"Content-Length", 1000}},
         {{0, 0}, {0, 332}, {0, 664}, {1, 0}, {1, 332}, {1, 664}},
         332},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioPath);
        m_samples.clear();
        // Both parts in one write, so they are likely to arrive in one read.
        std::string body;
        std::vector<std::string> audio;
        for (const auto& [name, length] : c.parts) {
            const std::string payload = RandomBytes(random, length);
            // The whole payload goes on the wire, but the expected audio leaves out the prefix. A
            // reader that kept those 28 bytes would shift the random data and fail the comparison.
            audio.push_back(payload.substr(c.kind == CameraAudioKind::kCgiPcm ? 28 : 0));
            body += PcmPart(name, payload);
        }
        const std::string file = std::string("parts-") + std::to_string(static_cast<int>(c.kind));
        ASSERT_TRUE(WriteFile(file, body));
        ASSERT_TRUE(m_server.AddDocument(
            c.audioPath, StreamingCgi("multipart/x-mixed-replace;boundary=audio", {FilePath(file)}),
            true));
        StartReader(c.kind, c.cameraPath);
        Drive([&] { return m_samples.size() >= c.pieces.size(); }, 10s);
        ASSERT_EQ(c.pieces.size(), m_samples.size());
        for (size_t j = 0; j < c.pieces.size(); ++j) {
            const auto [part, offset] = c.pieces[j];
            EXPECT_EQ(AsFloats(audio[part].substr(offset, c.pieceLength)), Floats(m_samples[j]))
                << "piece " << j;
            EXPECT_EQ(8000, m_samples[j].SampleRate());
        }
        EXPECT_TRUE(m_reader->IsUsingHttp10());
        EXPECT_EQ("audio", m_reader->GetBoundary());
        EXPECT_EQ("", Error());
        // Both cases use the same camera's table, so the old reader must be gone before the next
        // case clears and fills m_samples.
        m_reader.reset();
    }
}

TEST_F(CameraAudioTest, AsfStreamOverHttp) {
    std::mt19937 random(12);
    const AsfCameraStream stream(256);
    std::vector<std::string> blocks;
    std::string packets;
    for (int packet = 0; packet < 6; ++packet) {
        std::string payload;
        for (int b = 0; b < 4; ++b) {
            blocks.push_back(AsfCameraStream::RandomBlock(random, 256));
            payload += blocks.back();
        }
        // Packets of stream 2 stand between the audio packets of stream 1. Only the 6 * 4 = 24
        // audio blocks may come out as samples, so the reader has to pass over the other stream
        // without losing its place.
        packets += stream.Packet(2, RandomBytes(random, 300), true);
        packets += stream.Packet(1, payload);
    }
    ASSERT_TRUE(WriteFile("head.asf", stream.Header(1u << 30)));
    ASSERT_TRUE(WriteFile("packets.asf", packets));
    // The reader decodes what came before each read, so something follows.
    ASSERT_TRUE(WriteFile("tail.asf", stream.Packet(2, "video")));
    ASSERT_TRUE(m_server.AddDocument(
        "videostream.asf",
        StreamingCgi("application/octet-stream",
                     {FilePath("head.asf"), FilePath("packets.asf"), FilePath("tail.asf")}),
        true));
    StartReader(CameraAudioKind::kAsf, "/video.cgi");
    Drive([&] { return m_samples.size() >= blocks.size(); }, 10s);
    ASSERT_EQ(blocks.size(), m_samples.size());
    for (size_t j = 0; j < blocks.size(); ++j) {
        // The expected values come from the parser's own DecodeBlock. The test therefore checks
        // that blocks are found whole and in order, one sample each, and not the ADPCM arithmetic
        // itself.
        std::vector<int16_t> pcm(AsfAudioParser::SamplesPerBlock(256));
        AsfAudioParser::DecodeBlock(reinterpret_cast<const uint8_t*>(blocks[j].data()), 256,
                                    pcm.data());
        EXPECT_EQ(AsFloats(std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2)),
                  Floats(m_samples[j]))
            << "block " << j;
    }
    EXPECT_EQ("", Error());
}

TEST_F(CameraAudioTest, NotFoundReconnectsEveryFiveSeconds) {
    StartReader(CameraAudioKind::kPlainPcm, "/video.mjpg");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // No document is added, so the server answers 404. The clock is held still here; if it
        // followed real time, part of the 5 s wait would already have passed and the exact steps
        // below would not hold.
        Drive([&] { return m_reader->IsReconnectPending(); }, 5s, false);
        ASSERT_TRUE(m_reader->IsReconnectPending());
        EXPECT_EQ("", Error());
        // At 4999 ms the reader must still be idle (0); one more millisecond makes 5000 and starts
        // the new attempt (1). The next round then needs a fresh 404 to set the pending flag
        // again.
        m_clock.Advance(4999ms);
        EXPECT_EQ(0, m_reader->Process());
        m_clock.Advance(1ms);
        EXPECT_EQ(1, m_reader->Process());
        EXPECT_FALSE(m_reader->IsReconnectPending());
    }
}

TEST_F(CameraAudioTest, MissingBoundaryClosesWithItsText) {
    // Neither the content type nor these 4000 equal bytes offer a boundary, so the reader cannot
    // find one in the header or the body.
    ASSERT_TRUE(WriteFile("noise", std::string(4000, '\x10')));
    ASSERT_TRUE(
        m_server.AddDocument("audio.pcm", StreamingCgi("audio/basic", {FilePath("noise")}), true));
    StartReader(CameraAudioKind::kPlainPcm, "/video.mjpg");
    Drive([&] { return !m_reader->IsValid(); }, 10s);
    EXPECT_EQ(CameraAudioSocket::MissingBoundaryText(), Error());
    // Unlike a 404, this ends the reader for good: it turns invalid and plans no new attempt.
    EXPECT_FALSE(m_reader->IsReconnectPending());
    EXPECT_TRUE(m_samples.empty());
}

TEST_F(CameraAudioTest, ManagerStartsAudioOnceImagesArrive) {
    // A camera of the CGI family: images at its MJPEG path, audio at its
    // audio path.
    ASSERT_TRUE(m_server.AddDocument(
        "cgi/mjpg/mjpeg.cgi",
        "#!/bin/sh\nexec '" + (m_server.Folder() / "www" / "stream.cgi").string() + "'\n", true));
    std::mt19937 random(13);
    std::string body;
    std::string firstAudio;
    for (int part = 0; part < 20; ++part) {
        const std::string payload = RandomBytes(random, 2076);
        if (part == 0)
            firstAudio = payload.substr(28);
        body += PcmPart("Content-Length", payload);
    }
    ASSERT_TRUE(WriteFile("parts", body));
    ASSERT_TRUE(m_server.AddDocument(
        "cgi/audio/audio.cgi",
        StreamingCgi("multipart/x-mixed-replace;boundary=audio", {FilePath("parts")}), true));
    CameraSettings settings(kCamera);
    settings.type = 1;
    settings.mjpegType = 0;
    settings.mjpegURL = m_server.Url("/cgi/mjpg/mjpeg.cgi");
    ASSERT_TRUE(settings.Save(kCamera, "test"));

    // The hub is static and outlives the test, so it gets the clock before the manager exists and
    // gives it up at the end, before m_clock is destroyed.
    FrameHub::SetClockForTesting(&m_clock);
    NetworkParts parts(m_clock);
    auto manager = std::make_unique<MacConnectionManager>(kCamera, parts);
    // The image reader exists as soon as the manager does, while the audio reader must wait for
    // the first images.
    ASSERT_NE(nullptr, manager->GetMjpegReader());
    EXPECT_EQ(nullptr, manager->GetAudioReader());
    // The samples are taken from the table after each turn, before the
    // manager's next turn would hand them to its sessions.
    Drive([&] { return m_samples.size() >= 2; }, 15s, true,
          [&] {
              if (manager->Tick() <= 0)
                  std::this_thread::sleep_for(1ms);
          });
    ASSERT_NE(nullptr, manager->GetAudioReader());
    EXPECT_EQ(CameraAudioKind::kCgiPcm, manager->GetAudioReader()->GetKind());
    ASSERT_GE(m_samples.size(), 2u);
    EXPECT_EQ(AsFloats(firstAudio.substr(0, 1024)), Floats(m_samples[0]));
    EXPECT_EQ(AsFloats(firstAudio.substr(1024)), Floats(m_samples[1]));
    // The manager goes first, so that it cannot put frames back into the hub after ClearAll.
    manager.reset();
    FrameHub::ClearAll();
    FrameHub::SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace vyra
