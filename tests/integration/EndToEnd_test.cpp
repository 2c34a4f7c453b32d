// The whole camera node from outside: vyra-testnode as a child process with
// one camera, the rendezvous test peer answering its pings (so it registers)
// and bringing test viewers in with pierce requests, and the viewers asking
// for live frames and audio and changing settings, once in the clear and
// once with a key exchange and login first. Outside decoders judge what the
// viewers collected: ffprobe the VP8 frames (as IVF), ffmpeg the Vorbis
// packets (as Ogg). The node runs on real time, so every wait is generous
// and nothing here measures speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/NetAddress.h"
#include "core/SettingsStore.h"
#include "peers/RendezvousPeer.h"
#include "peers/TestViewer.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/NodeProcess.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"


namespace vyra {
namespace {

using namespace std::chrono_literals;
using test::FirstCameraPort;
using test::NodeProcess;
using test::PeerHost;
using test::RendezvousPeer;
using test::RunCommand;
using test::TestViewer;
using Bytes = std::vector<uint8_t>;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr uint32_t kLoopback = 0x7f000001;
constexpr auto kStartWait = 15s;
constexpr auto kWait = 15s;
constexpr auto kExitWait = 15s;
constexpr auto kFeederHeadStart = 1s;
constexpr int kFrameCount = 30;
constexpr const char* kLogin = "viewer@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kDescription = "End-to-end camera";
constexpr int32_t kStoredSensitivity = 20;
constexpr int32_t kChangedSensitivity = 40;
// The node's picture, and the line caps of a high-resolution camera for full
// and reduced frames.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFullLines = 640;
constexpr int kReducedLines = 320;
// The node's tone.
constexpr int kToneRate = 16000;
constexpr double kToneHz = 440.0;

std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// What a size rule leaves of the node's picture: capped at lines, the width
// kept in proportion and even.
std::pair<uint32_t, uint32_t> ExpectedSize(int lines) {
    if (kHeight <= lines)
        return {kWidth, kHeight};
    return {static_cast<uint32_t>((int64_t{kWidth} * lines / kHeight) & ~int64_t{1}),
            static_cast<uint32_t>(lines)};
}

// Frequency of a tone from its zero crossings, skipping the decoder's first
// tenth of a second; 0 when too short.
double ToneFrequency(const std::vector<int16_t>& samples, int rate) {
    const size_t start = static_cast<size_t>(rate / 10);
    if (samples.size() < start + static_cast<size_t>(rate / 2))
        return 0;
    size_t crossings = 0;
    int previous = 0;
    for (size_t i = start; i < samples.size(); ++i) {
        const int sign = samples[i] > 0 ? 1 : samples[i] < 0 ? -1 : 0;
        if (sign != 0 && previous != 0 && sign != previous)
            ++crossings;
        if (sign != 0)
            previous = sign;
    }
    const double seconds = static_cast<double>(samples.size() - start) / rate;
    return crossings / 2.0 / seconds;
}

double Rms(const std::vector<int16_t>& samples) {
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

struct Mode {
    const char* name;
    int encryption;  // the camera's "Encryption"
    bool keyed;      // the viewer runs the key exchange and logs in
};

void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

class EndToEndTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        // The child inherits these: the servers are the peer, and whatever
        // else the node keeps stays in the test's folder.
        m_environment.Set("VYRA_SERVER_HOST_1", "127.0.0.1");
        m_environment.Set("VYRA_SERVER_HOST_2", "127.0.0.2");
        m_environment.Set("XDG_CONFIG_HOME", m_folder.Path().string());
        m_environment.Set("XDG_STATE_HOME", (m_folder.Path() / "state").string());
        ASSERT_NO_FATAL_FAILURE(WriteCamera());
        ASSERT_TRUE(m_peer.Start()) << "UDP 13613 and 13614 on 127.0.0.1 and 127.0.0.2 are taken";

        m_node = std::make_unique<NodeProcess>();
        ASSERT_TRUE(m_node->Start({Defaults().string()}))
            << "could not start " << VYRA_TESTNODE_PATH;
        const std::optional<std::string> line = m_node->ReadLine(kStartWait);
        ASSERT_TRUE(line) << "no announcement";
        const std::optional<uint16_t> port = FirstCameraPort(*line);
        ASSERT_TRUE(port) << "not an announcement: " << *line;
        m_port = *port;
        // The camera pings and the peer answers; pierce requests then reach
        // the camera with its run identifier.
        ASSERT_FALSE(
            m_peer.WaitFor(test::WithOpcode(test::PeerOps::kPing, 0), 1, kStartWait).empty())
            << "the camera never pinged server 0";
        ASSERT_TRUE(m_peer.Camera(0));
        // The camera learns its live-audio rate from the first samples fed to
        // it, and a session made before that has no live audio: the viewers
        // come once the feeder has run a while.
        std::this_thread::sleep_for(kFeederHeadStart);
    }

    void TearDown() override {
        m_viewers.clear();
        m_node.reset();
        m_peer.Stop();
    }

    std::filesystem::path Defaults() const { return m_folder.Path() / "defaults.json"; }

    // Camera 0 through the system's own settings writer, and its hashes.
    void WriteCamera() {
        UserDefaults store(Defaults());
        SetSettingsStoreForTesting(&store);
        CameraSettings settings;
        settings.login = kLogin;
        settings.password = kPassword;
        settings.description = kDescription;
        settings.encryption = GetParam().encryption;
        settings.motionDetectionSensitivity = kStoredSensitivity;
        const bool saved = settings.Save(0, "test");
        const CameraSettings stored(0);
        const ByteBuffer accountHash = stored.AccountHash();
        const ByteBuffer alternateHash = stored.AlternateAccountHash();
        m_accountHash = Bytes(accountHash.Data(), accountHash.Data() + accountHash.Length());
        m_alternateHash =
            Bytes(alternateHash.Data(), alternateHash.Data() + alternateHash.Length());
        const bool flushed = FlushSettings();
        SetSettingsStoreForTesting(nullptr);
        MainQueue::Shared().RunPending();  // the change notifications
        ASSERT_TRUE(saved);
        ASSERT_TRUE(flushed);
        ASSERT_EQ(m_accountHash.size(), 20u);
        ASSERT_EQ(m_alternateHash.size(), 20u);
    }

    // Every viewer's timers and sockets until done holds or wait passes.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds wait = kWait) {
        const SteadyTime deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            for (const auto& viewer : m_viewers) viewer->Tick();
            const int each = m_viewers.size() == 1 ? 2 : 1;
            for (const auto& viewer : m_viewers) viewer->Poll(each);
        }
    }
    void PumpFor(std::chrono::milliseconds span) {
        Pump([] { return false; }, span);
    }

    // A viewer on 127.0.0.host that the peer announces to the camera in a
    // pierce request (NPAT type 255, its own port, no relays); connected,
    // its opening messages in, and with a key mode keyed and logged in.
    // Viewers at once need hosts of their own: the camera takes a second one
    // from the same address for the first come back from a new port.
    TestViewer* AddViewer(uint8_t host = 1) {
        const uint32_t ip = (kLoopback & 0xffffff00u) | host;
        m_viewers.push_back(std::make_unique<TestViewer>(m_accountHash, m_alternateHash,
                                                         NetAddress(kLoopback, m_port),
                                                         Clock::System(), std::nullopt, ip));
        TestViewer& viewer = *m_viewers.back();
        if (!viewer.IsValid()) {
            ADD_FAILURE() << "no viewer sockets on 127.0.0." << int{host};
            return nullptr;
        }
        const test::PeerAddress self = test::LoopbackAddress(host, viewer.Port());
        if (!m_peer.SendPierceRequest(0, PeerHost{self, self}, 255, {}, {})) {
            ADD_FAILURE() << "pierce request not sent";
            return nullptr;
        }
        viewer.Connect();
        if (!Pump([&] {
                return viewer.IsConnected() && !viewer.SourceSettingsReceived().empty() &&
                       !viewer.RecordingStates().empty() && viewer.AudioHeadersCount() > 0;
            })) {
            ADD_FAILURE() << "no connection with the opening messages: connected "
                          << viewer.IsConnected() << ", settings "
                          << viewer.SourceSettingsReceived().size() << ", recording states "
                          << viewer.RecordingStates().size() << ", audio headers "
                          << viewer.AudioHeadersCount() << ", datagrams "
                          << viewer.Received().size() << ", refused "
                          << viewer.GetStats().appMessagesRefused;
            return nullptr;
        }
        if (GetParam().keyed) {
            viewer.StartKeyExchange(2);
            if (!Pump([&] { return viewer.IsKeyReady(); })) {
                ADD_FAILURE() << "no key agreed";
                return nullptr;
            }
            const TestViewer::Hash token = TestViewer::LoginToken(kLogin, kPassword);
            EXPECT_TRUE(viewer.Login(token));
        }
        return &viewer;
    }

    // count frames one after the other, each asked for once the last came.
    void RequestFrames(TestViewer& viewer, bool full, int count, std::optional<bool> liveAudio) {
        for (int i = 0; i < count; ++i) {
            const size_t before = viewer.VideoFrames().size();
            viewer.RequestImage(full, liveAudio);
            ASSERT_TRUE(Pump([&] { return viewer.VideoFrames().size() > before; }))
                << "frame " << i << " never came";
        }
    }

    // ffprobe's decoding of the IVF file: codec, size and frames read, and
    // whether the first frame is a key frame.
    void ExpectDecodable(const std::filesystem::path& file, std::pair<uint32_t, uint32_t> size,
                         int frames) {
        const test::CommandResult stream = RunCommand(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 " +
            Quoted(file) + " 2>&1");
        EXPECT_EQ(stream.exitCode, 0);
        EXPECT_EQ(stream.output, "codec_name=vp8\nwidth=" + std::to_string(size.first) +
                                     "\nheight=" + std::to_string(size.second) +
                                     "\nnb_read_frames=" + std::to_string(frames) + "\n")
            << "anything else is a decoding complaint";
        const test::CommandResult first = RunCommand(
            "ffprobe -v error -select_streams v:0 -read_intervals '%+#1' -show_entries "
            "frame=key_frame -of csv=p=0 " +
            Quoted(file) + " 2>&1");
        EXPECT_EQ(first.output, "1\n");
    }

    test::TempFolder m_folder{"vyra-end-to-end"};
    test::ScopedEnvironment m_environment;
    RendezvousPeer m_peer;
    Bytes m_accountHash;
    Bytes m_alternateHash;
    uint16_t m_port = 0;
    std::vector<std::unique_ptr<TestViewer>> m_viewers;
    // Last, so the child is gone before the peer stops and the folder goes.
    std::unique_ptr<NodeProcess> m_node;
};

TEST_P(EndToEndTest, ViewerGetsDecodableFramesOfBothSizesAndTheLiveTone) {
    TestViewer* viewer = AddViewer();
    ASSERT_NE(viewer, nullptr);

    // Full frames with live audio on: the first is served at once and
    // switches the audio on.
    ASSERT_NO_FATAL_FAILURE(RequestFrames(*viewer, true, kFrameCount, true));
    const std::vector<TestViewer::VideoFrame> full = viewer->VideoFrames();
    viewer->VideoFrames().clear();
    ASSERT_NO_FATAL_FAILURE(RequestFrames(*viewer, false, kFrameCount, std::nullopt));
    const std::vector<TestViewer::VideoFrame> reduced = viewer->VideoFrames();
    EXPECT_FALSE(viewer->GotFin());

    // With a key, every frame came inside the envelope.
    size_t images = 0;
    for (const TestViewer::SessionMessage& m : viewer->SessionMessages()) {
        if (m.bytes.empty() ||
            (m.bytes[0] != TestViewer::kImage && m.bytes[0] != TestViewer::kFullImage))
            continue;
        ++images;
        EXPECT_EQ(m.enveloped, GetParam().keyed);
    }
    EXPECT_EQ(images, 2u * kFrameCount);

    // --- Video ---
    const struct {
        const char* name;
        const std::vector<TestViewer::VideoFrame>& frames;
        bool full;
        std::pair<uint32_t, uint32_t> size;
    } streams[] = {
        {"full", full, true, ExpectedSize(kFullLines)},
        {"reduced", reduced, false, ExpectedSize(kReducedLines)},
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.name);
        ASSERT_EQ(stream.frames.size(), static_cast<size_t>(kFrameCount));
        EXPECT_TRUE(stream.frames.front().IsKeyFrame()) << "a stream starts with a key frame";
        for (const TestViewer::VideoFrame& frame : stream.frames) {
            EXPECT_EQ(frame.full, stream.full);
            EXPECT_EQ(std::make_pair(frame.width, frame.height), stream.size);
            EXPECT_FALSE(frame.vp8.empty());
        }
        const std::filesystem::path file = m_folder.Path() / (std::string(stream.name) + ".ivf");
        ASSERT_TRUE(TestViewer::WriteIvf(file, stream.frames));
        ExpectDecodable(file, stream.size, kFrameCount);
    }

    // --- Audio ---
    const std::vector<Bytes>& headers = viewer->AudioHeaders();
    ASSERT_EQ(headers.size(), 3u);
    const std::vector<TestViewer::AudioFrame>& audio = viewer->AudioFrames();
    ASSERT_GT(audio.size(), 10u) << "about two seconds of live audio";
    EXPECT_EQ(viewer->GetStats().audioFramesRefused, 0u);
    EXPECT_EQ(audio.front().sequence, 0) << "a session numbers its audio from 0";
    const uint8_t marker = GetParam().keyed ? TestViewer::kEncryptedAudio : TestViewer::kPlainAudio;
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(i);
        const TestViewer::AudioFrame& frame = audio[i];
        EXPECT_EQ(frame.marker, marker);
        EXPECT_EQ(frame.kind, 3);
        EXPECT_EQ(frame.sampleRate, kToneRate);
        EXPECT_EQ(frame.channels, 1);
        if (i > 0) {
            EXPECT_GT(frame.sequence, audio[i - 1].sequence);
        }
        if (GetParam().keyed) {
            // A padded cipher text: whole AES blocks, longer than the packet.
            EXPECT_EQ(frame.wireLength % 16, 0u);
            EXPECT_GT(frame.wireLength, frame.payload.size());
        } else {
            EXPECT_EQ(frame.wireLength, frame.payload.size());
        }
    }
    const std::filesystem::path ogg = m_folder.Path() / "live.ogg";
    ASSERT_TRUE(TestViewer::WriteOgg(ogg, headers, audio));
    const test::CommandResult stream = RunCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
        "-of default=noprint_wrappers=1 " +
        Quoted(ogg) + " 2>&1");
    EXPECT_EQ(stream.output, "codec_name=vorbis\nsample_rate=16000\nchannels=1\n");
    const std::filesystem::path errors = m_folder.Path() / "ffmpeg.txt";
    const test::CommandResult decoded =
        RunCommand("ffmpeg -v error -i " + Quoted(ogg) + " -f s16le -ac 1 - 2>" + Quoted(errors));
    ASSERT_EQ(decoded.exitCode, 0);
    std::ifstream complaints(errors);
    const std::string complaint((std::istreambuf_iterator<char>(complaints)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(complaint, "") << "the packets decode without a complaint";
    std::vector<int16_t> samples(decoded.output.size() / 2);
    std::memcpy(samples.data(), decoded.output.data(), samples.size() * 2);
    EXPECT_GT(samples.size(), static_cast<size_t>(kToneRate)) << "over a second of sound";
    EXPECT_NEAR(ToneFrequency(samples, kToneRate), kToneHz, 5.0);
    EXPECT_GT(Rms(samples), 2000.0) << "a tone at a quarter of full scale, not silence";
}

TEST_P(EndToEndTest, ControlMessagesReachTheCameraAndItsOtherViewers) {
    TestViewer* changer = AddViewer();
    ASSERT_NE(changer, nullptr);
    TestViewer* other = AddViewer(11);
    ASSERT_NE(other, nullptr);

    // The opening: the stored settings and "not recording".
    for (TestViewer* viewer : {changer, other}) {
        ASSERT_EQ(viewer->SourceSettingsReceived().size(), 1u);
        const TestViewer::SourceSettings& s = viewer->SourceSettingsReceived().front();
        EXPECT_TRUE(s.detectMotion);
        EXPECT_EQ(s.motionSensitivityMin, 0);
        EXPECT_EQ(s.motionSensitivityMax, 56);
        EXPECT_EQ(s.motionSensitivity, kStoredSensitivity);
        EXPECT_EQ(s.soundSensitivityMin, 0);
        EXPECT_EQ(s.soundSensitivityMax, 100);
        EXPECT_EQ(s.description, kDescription);
        EXPECT_EQ(viewer->RecordingStates(), std::vector<uint32_t>{0});
        EXPECT_EQ(viewer->GetStats().appMessagesRefused, 0u);
    }

    // A change with a grid and a schedule item, so every part of both
    // layouts travels.
    TestViewer::SourceSettings changed = changer->SourceSettingsReceived().front();
    changed.motionSensitivity = kChangedSensitivity;
    changed.detectSound = true;
    changed.soundSensitivity = 70;
    changed.zoneGrids = {{4, {0, 5, 15}}};
    changed.schedule = {{-3, 7, 30, true, false, true, false}};
    changer->SendSourceSettings(changed);
    ASSERT_TRUE(Pump([&] { return other->SourceSettingsReceived().size() == 2; }))
        << "the other viewer is told";
    EXPECT_EQ(other->SourceSettingsReceived().back(), changed);
    PumpFor(1500ms);
    EXPECT_EQ(changer->SourceSettingsReceived().size(), 1u) << "the change is not echoed back";
    EXPECT_EQ(other->SourceSettingsReceived().size(), 2u);

    // Recording: the toggling viewer hears at once, the other on the next turn.
    for (const uint32_t state : {1u, 0u}) {
        SCOPED_TRACE(state);
        const size_t before = changer->RecordingStates().size();
        changer->ToggleRecording();
        ASSERT_TRUE(Pump([&] {
            return changer->RecordingStates().size() > before &&
                   other->RecordingStates().size() > before;
        }));
        EXPECT_EQ(changer->RecordingStates().back(), state);
        EXPECT_EQ(other->RecordingStates().back(), state);
    }

    // Detection status on subscription: the moving picture trips motion
    // detection, which is on.
    changer->RequestDetectionStatus(true);
    ASSERT_TRUE(Pump([&] {
        const std::vector<uint32_t>& bits = changer->DetectionStatuses();
        return std::find(bits.begin(), bits.end(), 1u) != bits.end();
    })) << "no motion reported";
    for (const uint32_t bits : changer->DetectionStatuses()) EXPECT_LE(bits, 1u) << "no sound bit";
    EXPECT_TRUE(other->DetectionStatuses().empty()) << "only a subscriber hears";

    // Pan/tilt has no reply; both sessions go on serving frames after it.
    changer->SendPtz(1);
    changer->SendPtz(-1);
    for (TestViewer* viewer : {changer, other}) {
        ASSERT_NO_FATAL_FAILURE(RequestFrames(*viewer, true, 1, std::nullopt));
        EXPECT_FALSE(viewer->GotFin());
        EXPECT_EQ(viewer->GetStats().appMessagesRefused, 0u);
    }

    // Saved: the defaults file the node writes on its way out has the change.
    for (const auto& viewer : m_viewers) viewer->Close();
    ASSERT_TRUE(m_node->Signal(SIGTERM));
    ASSERT_EQ(m_node->WaitForExit(kExitWait), std::optional<int>(0));
    std::ifstream in(Defaults());
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(document.is_object());
    ASSERT_TRUE(document.contains("Cameras") && document["Cameras"].is_array() &&
                !document["Cameras"].empty());
    const nlohmann::json& camera = document["Cameras"][0];
    EXPECT_EQ(camera.value("MotionDetectionSensitivity", -1), kChangedSensitivity);
    EXPECT_EQ(camera.value("SoundDetectionSensitivity", -1), 70);
    EXPECT_EQ(camera.value("DetectSound", false), true);
}

INSTANTIATE_TEST_SUITE_P(Sessions, EndToEndTest,
                         ::testing::Values(Mode{"plain", 0, false}, Mode{"keyed", 1, true}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vyra
