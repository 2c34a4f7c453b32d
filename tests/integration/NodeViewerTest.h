// The integration fixture of a whole camera node: vyra-testnode as a child
// process with camera 0 stored through the system's own settings writer,
// the rendezvous test peer answering its pings, and test viewers brought in
// by pierce requests, in the clear or with a key exchange and login (the
// Mode parameter). Suites derive from it and adjust the stored camera with
// ChangeCamera. The node runs on real time, so every wait is generous.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/NetAddress.h"
#include "core/SettingsStore.h"
#include "support/LanDiscoveryOff.h"
#include "peers/RendezvousPeer.h"
#include "peers/TestViewer.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/NodeProcess.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra::test {

using namespace std::chrono_literals;

inline constexpr uint32_t kLoopback = 0x7f000001;
inline constexpr auto kStartWait = 15s;
inline constexpr auto kWait = 15s;
inline constexpr auto kExitWait = 15s;
inline constexpr auto kFeederHeadStart = 1s;
inline constexpr const char* kLogin = "viewer@example.com";
inline constexpr const char* kPassword = "secret";
inline constexpr const char* kDescription = "End-to-end camera";
inline constexpr int32_t kStoredSensitivity = 20;

struct Mode {
    const char* name;
    int encryption;  // the camera's "Encryption"
    bool keyed;      // the viewer runs the key exchange and logs in
};

inline void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

// Test names by mode, for INSTANTIATE_TEST_SUITE_P.
inline std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param.name;
}
// Suites that run in the clear only.
inline Mode PlainMode() {
    return Mode{"plain", 0, false};
}

class NodeViewerTest : public ::testing::TestWithParam<Mode> {
protected:
    using Bytes = std::vector<uint8_t>;
    using SteadyTime = std::chrono::steady_clock::time_point;

    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        // The child inherits these: the servers are the peer, and whatever
        // else the node keeps stays in the test's folder.
        m_environment.Set("XDG_CONFIG_HOME", m_folder.Path().string());
        m_environment.Set("XDG_STATE_HOME", (m_folder.Path() / "state").string());
        ASSERT_NO_FATAL_FAILURE(WriteCamera());
        ASSERT_TRUE(m_peer.Start()) << "no free UDP ports on 127.0.0.1 and 127.0.0.2";
        m_environment.Set("VYRA_SERVER_HOST_1", m_peer.Setting(0));
        m_environment.Set("VYRA_SERVER_HOST_2", m_peer.Setting(1));
        ASSERT_NO_FATAL_FAILURE(StartNode());
    }

    // A new run of the node (the last one, if any, is killed first), its
    // camera registered with the peer and fed for a while.
    void StartNode() {
        m_viewers.clear();
        m_node = std::make_unique<NodeProcess>();
        m_peer.Clear();
        std::vector<std::string> arguments = NodeArguments();
        arguments.push_back(Defaults().string());
        ASSERT_TRUE(m_node->Start(arguments))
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
    // The stored "MotionEventsFolder".
    std::filesystem::path EventsRoot() const { return m_folder.Path() / "events"; }

    // Suites change the stored camera here before it is written.
    virtual void ChangeCamera(CameraSettings&) {}
    // Options of the node before its defaults file; by default its system
    // log goes to NodeLog().
    virtual std::vector<std::string> NodeArguments() const {
        return {"--log", NodeLog().string()};
    }
    std::filesystem::path NodeLog() const { return m_folder.Path() / "node.log"; }
    // Everything the node wrote to its system log so far.
    std::string NodeLogText() const {
        std::ifstream in(NodeLog());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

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
        settings.motionEventsFolder = EventsRoot().string();
        ChangeCamera(settings);
        const bool saved = settings.Save(0, "test");
        test::TurnLanDiscoveryOff(m_environment, m_folder.Path());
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

    // ffmpeg's decoding of an Ogg Vorbis file to mono 16-bit samples; the
    // packets must decode without a complaint.
    void DecodeOgg(const std::filesystem::path& ogg, std::vector<int16_t>& samples) {
        const std::filesystem::path errors =
            m_folder.Path() / (ogg.stem().string() + "-errors.txt");
        const CommandResult decoded = RunCommand("ffmpeg -v error -i '" + ogg.string() +
                                                 "' -f s16le -ac 1 - 2>'" + errors.string() + "'");
        ASSERT_EQ(decoded.exitCode, 0);
        std::ifstream complaints(errors);
        const std::string complaint((std::istreambuf_iterator<char>(complaints)),
                                    std::istreambuf_iterator<char>());
        EXPECT_EQ(complaint, "") << "the packets decode without a complaint";
        samples.resize(decoded.output.size() / 2);
        std::memcpy(samples.data(), decoded.output.data(), samples.size() * 2);
    }

    TempFolder m_folder{"vyra-node-test"};
    ScopedEnvironment m_environment;
    RendezvousPeer m_peer;
    Bytes m_accountHash;
    Bytes m_alternateHash;
    uint16_t m_port = 0;
    std::vector<std::unique_ptr<TestViewer>> m_viewers;
    // Last, so the child is gone before the peer stops and the folder goes.
    std::unique_ptr<NodeProcess> m_node;
};

}  // namespace vyra::test
