// The integration fixture of a whole camera node: vyra-testnode as a child
// process with camera 0 stored through the system's own settings writer,
// the rendezvous test peer answering its pings, and test viewers brought in
// by pierce requests, in the clear or with a key exchange and login (the
// Mode parameter). Suites derive from it and adjust the stored camera with
// ChangeCamera. The node runs on real time, so every wait is generous.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

    // A new run of the node (the last one, if any, is killed first), every
    // stored camera registered with the peer and fed for a while.
    void StartNode() {
        m_viewers.clear();
        m_node = std::make_unique<NodeProcess>();
        m_peer.Clear();
        for (ServedCamera& camera : m_cameras) camera.port = 0;
        ASSERT_NO_FATAL_FAILURE(LaunchNode());
        // Each camera pings and the peer answers; pierce requests then reach
        // the camera with its run identifier.
        for (size_t index = 0; index < m_cameras.size(); ++index) {
            ServedCamera& camera = m_cameras[index];
            PeerId hash{};
            std::copy(camera.accountHash.begin(), camera.accountHash.end(), hash.begin());
            const auto pinged = [hash](const ReceivedDatagram& d) {
                return d.server == 0 && d.hasHeader && d.opcode == PeerOps::kPing &&
                       d.accountHash == hash;
            };
            ASSERT_FALSE(m_peer.WaitFor(pinged, 1, kStartWait).empty())
                << "camera " << index << " never pinged server 0";
            camera.seen = m_peer.Camera(0, hash);
            ASSERT_TRUE(camera.seen);
            if (camera.port == 0)
                camera.port = camera.seen->address.port;
        }
        m_port = m_cameras.at(0).port;
        // The camera learns its live-audio rate from the first samples fed to
        // it, and a session made before that has no live audio: the viewers
        // come once the feeder has run a while.
        std::this_thread::sleep_for(kFeederHeadStart);
    }

    // Starts the program under test in m_node and sets the ports it
    // announced; by default vyra-testnode with NodeArguments() and the
    // defaults file. A camera left at port 0 is reached where it pings from.
    virtual void LaunchNode() {
        std::vector<std::string> arguments = NodeArguments();
        arguments.push_back(Defaults().string());
        ASSERT_TRUE(m_node->Start(arguments)) << "could not start " << VYRA_TESTNODE_PATH;
        const std::optional<std::string> line = m_node->ReadLine(kStartWait);
        ASSERT_TRUE(line) << "no announcement";
        ASSERT_TRUE(FirstCameraPort(*line)) << "not an announcement: " << *line;
        const std::vector<CameraPort> ports =
            ParseAnnouncement(*line).value_or(std::vector<CameraPort>{});
        for (const CameraPort& announced : ports) {
            if (announced.index >= 0 && static_cast<size_t>(announced.index) < m_cameras.size())
                m_cameras[static_cast<size_t>(announced.index)].port =
                    static_cast<uint16_t>(announced.port);
        }
    }

    void TearDown() override {
        m_viewers.clear();
        m_node.reset();
        m_peer.Stop();
    }

    // Where XDG_CONFIG_HOME puts it, so the application finds it too.
    std::filesystem::path Defaults() const {
        return m_folder.Path() / "VyraSource" / "defaults.json";
    }
    // The stored "MotionEventsFolder".
    std::filesystem::path EventsRoot() const { return m_folder.Path() / "events"; }

    // Suites change the stored camera here before it is written.
    virtual void ChangeCamera(CameraSettings&) {}
    // Then store more cameras (each with an account of its own, so its
    // pings tell it apart) and application options here.
    virtual void AddSettings() {}
    // Options of the node before its defaults file; by default its system
    // log goes to NodeLog().
    virtual std::vector<std::string> NodeArguments() const { return {"--log", NodeLog().string()}; }
    std::filesystem::path NodeLog() const { return m_folder.Path() / "node.log"; }
    // Everything the node wrote to its system log so far.
    std::string NodeLogText() const {
        std::ifstream in(NodeLog());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Camera 0 (and what AddSettings stores) through the system's own
    // settings writer, and the cameras' hashes.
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
        AddSettings();
        m_cameras.clear();
        for (int index = 0; index < CameraSettings::NumCameras(); ++index) {
            const CameraSettings stored(index);
            const ByteBuffer accountHash = stored.AccountHash();
            const ByteBuffer alternateHash = stored.AlternateAccountHash();
            ServedCamera camera;
            camera.accountHash =
                Bytes(accountHash.Data(), accountHash.Data() + accountHash.Length());
            camera.alternateHash =
                Bytes(alternateHash.Data(), alternateHash.Data() + alternateHash.Length());
            m_cameras.push_back(std::move(camera));
        }
        const bool flushed = FlushSettings();
        SetSettingsStoreForTesting(nullptr);
        MainQueue::Shared().RunPending();  // the change notifications
        ASSERT_TRUE(saved);
        ASSERT_TRUE(flushed);
        ASSERT_FALSE(m_cameras.empty());
        m_accountHash = m_cameras[0].accountHash;
        m_alternateHash = m_cameras[0].alternateHash;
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
    // from the same address for the first come back from a new port. A
    // camera without sound gives no audio headers to wait for.
    TestViewer* AddViewer(uint8_t host = 1, size_t cameraIndex = 0, bool withAudio = true) {
        const uint32_t ip = (kLoopback & 0xffffff00u) | host;
        const ServedCamera& camera = m_cameras.at(cameraIndex);
        m_viewers.push_back(std::make_unique<TestViewer>(camera.accountHash, camera.alternateHash,
                                                         NetAddress(kLoopback, camera.port),
                                                         Clock::System(), std::nullopt, ip));
        TestViewer& viewer = *m_viewers.back();
        if (!viewer.IsValid()) {
            ADD_FAILURE() << "no viewer sockets on 127.0.0." << int{host};
            return nullptr;
        }
        const test::PeerAddress self = test::LoopbackAddress(host, viewer.Port());
        SendOptions to;
        to.camera = camera.seen;
        if (!m_peer.SendPierceRequest(0, PeerHost{self, self}, 255, {}, {}, to)) {
            ADD_FAILURE() << "pierce request not sent";
            return nullptr;
        }
        viewer.Connect();
        if (!Pump([&] {
                return viewer.IsConnected() && !viewer.SourceSettingsReceived().empty() &&
                       !viewer.RecordingStates().empty() &&
                       (!withAudio || viewer.AudioHeadersCount() > 0);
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

    // Recording on for a while, by the viewer's toggle.
    void RecordFor(TestViewer& viewer, std::chrono::milliseconds span) {
        viewer.RecordingStates().clear();
        viewer.ToggleRecording();
        ASSERT_TRUE(Pump([&] { return !viewer.RecordingStates().empty(); }));
        ASSERT_EQ(viewer.RecordingStates().back(), 1u);
        PumpFor(span);
    }
    // One event: recording on for span, then off again.
    void RecordEvent(TestViewer& viewer, std::chrono::milliseconds span) {
        ASSERT_NO_FATAL_FAILURE(RecordFor(viewer, span));
        viewer.ToggleRecording();
        ASSERT_TRUE(Pump([&] { return viewer.RecordingStates().back() == 0u; }));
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
    // Camera 0's.
    uint16_t m_port = 0;
    // A stored camera as the viewers reach it.
    struct ServedCamera {
        Bytes accountHash;
        Bytes alternateHash;
        uint16_t port = 0;
        std::optional<CameraSeen> seen;  // its last ping to server 0
    };
    std::vector<ServedCamera> m_cameras;
    std::vector<std::unique_ptr<TestViewer>> m_viewers;
    // Last, so the child is gone before the peer stops and the folder goes.
    std::unique_ptr<NodeProcess> m_node;
};

}  // namespace vyra::test
