// LAN discovery over real UDP: the system's LAN socket answering the test
// viewer's ping in process, and vyra-testnode found by a LAN ping and
// watched without any rendezvous server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/Host.h"
#include "core/LANSource.h"
#include "core/SettingsStore.h"
#include "media/CameraStatusTable.h"
#include "net/LANSocket.h"
#include "peers/TestViewer.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/NodeProcess.h"
#include "support/TestFolders.h"

namespace vyra::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Checks discovery at two levels, first with a LAN socket and a viewer in one process, then with a
// node process that the viewer must find, connect to and watch. In the first test the answers come
// from the static camera table, and the ping leaves the viewer's address there for the camera. The
// second saves a camera to a temporary settings file, starts the node on it and uses the port from
// the pong for the session. Key exchange, login and image request then follow in that order.
constexpr uint32_t kLoopback = 0x7f000001;

// Whether this process could bind UDP port on the wildcard address now.
bool UdpPortFree(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The zeroed address field is the wildcard address, so a program bound to any one local
    // address on this port makes the bind fail too.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

TEST(LanDiscoveryTest, TestViewerPingIsAnsweredOverUdp) {
    // The table is static and outlives a test, so it is emptied before and after.
    CameraStatusTable::ResetAll();
    const Bytes hash(20, 0x42);
    // Numbers with gaps show that the pong lists the cameras that are set and not the first slots.
    // Camera 2 gets port 15002 and sort order 20, camera 5 gets 15005 and 50.
    for (int camera : {2, 5}) {
        LANSource source;
        source.SetHost(Host(0, NetAddress(0u, 15000 + camera)));
        source.SetSortOrder(static_cast<uint8_t>(camera * 10));
        source.SetAccountHash(ByteBuffer(hash.data(), 20));
        CameraStatusTable::SetLANSource(camera, source);
        CameraStatusTable::TakeLanViewers(camera);
    }
    LANSocket socket(nullptr, Clock::System());
    // Port 0 lets the system choose a free one, so this test runs even where the fixed LAN port is
    // taken.
    ASSERT_TRUE(socket.Listen(0));

    TestViewer viewer(hash, hash, NetAddress(kLoopback, socket.GetLocalPort()), Clock::System());
    ASSERT_TRUE(viewer.IsValid());
    std::optional<TestViewer::LanPong> pong;
    std::atomic<bool> finished{false};
    // LanDiscover blocks until a pong or its timeout, while the socket answers only when Process
    // is called, so the two need separate threads. The timeout also ends the loop below when no
    // pong comes.
    std::thread asker([&] {
        pong = viewer.LanDiscover(NetAddress(kLoopback, socket.GetLocalPort()), 3000);
        finished = true;
    });
    while (!finished) socket.Process();
    // The pong is written by the other thread and may be read only after the join.
    asker.join();
    ASSERT_TRUE(pong);
    ASSERT_EQ(pong->cameras.size(), 2u);
    EXPECT_EQ(pong->cameras[0].port, 15002u);
    EXPECT_EQ(pong->cameras[0].sortOrder, 20u);
    EXPECT_EQ(pong->cameras[1].port, 15005u);
    // The ping does more than fetch the list: it queues its sender for the camera, once and with
    // the port it was sent from.
    const std::vector<Host> queued = CameraStatusTable::TakeLanViewers(5);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(queued[0].GetPublicAddress().Equals(NetAddress(kLoopback, viewer.Port())));
    CameraStatusTable::ResetAll();
}

// The node gets this pair through its settings and the viewer builds its login token from it, so
// both must use the same values.
constexpr const char* kLogin = "lan@example.com";
constexpr const char* kPassword = "lan-secret";

class LanNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The node answers pings on one fixed port, so a busy port skips the test instead of
        // failing it. TearDown still runs then, with both pointers null.
        if (!UdpPortFree(LanDiscoverySocket::kLanPort))
            GTEST_SKIP() << "UDP 12999 is taken on this machine; the node could not answer pings";
        ASSERT_FALSE(m_folder.Path().empty());
        // Servers where nothing answers: the viewer must come by LAN.
        m_environment.Set("VYRA_SERVER_HOST_1", "127.0.0.251");
        m_environment.Set("VYRA_SERVER_HOST_2", "127.0.0.252");
        // Settings and state stay inside the temporary folder. All of this is set before the node
        // starts, because a process gets its environment at launch.
        m_environment.Set("XDG_CONFIG_HOME", m_folder.Path().string());
        m_environment.Set("XDG_STATE_HOME", (m_folder.Path() / "state").string());
        UserDefaults store(m_folder.Path() / "defaults.json");
        // The global pointer now refers to a local object. Until it is cleared below nothing may
        // return early, which is why the results of saving and flushing are kept and asserted
        // later.
        SetSettingsStoreForTesting(&store);
        CameraSettings settings;
        settings.login = kLogin;
        settings.password = kPassword;
        settings.description = "LAN camera";
        settings.encryption = 1;
        settings.motionEventsFolder = (m_folder.Path() / "events").string();
        const bool saved = settings.Save(0, "test");
        // The hashes are taken from the settings as read back, so the viewer asks for the same
        // account the node will load.
        const CameraSettings stored(0);
        const ByteBuffer accountHash = stored.AccountHash();
        const ByteBuffer alternateHash = stored.AlternateAccountHash();
        m_accountHash = Bytes(accountHash.Data(), accountHash.Data() + accountHash.Length());
        m_alternateHash =
            Bytes(alternateHash.Data(), alternateHash.Data() + alternateHash.Length());
        const bool flushed = FlushSettings();
        SetSettingsStoreForTesting(nullptr);
        // Work that saving has queued is run here, while the store still exists.
        MainQueue::Shared().RunPending();
        ASSERT_TRUE(saved && flushed);
        m_node = std::make_unique<NodeProcess>();
        ASSERT_TRUE(m_node->Start({(m_folder.Path() / "defaults.json").string()}));
        const std::optional<std::string> line = m_node->ReadLine(15s);
        ASSERT_TRUE(line) << "no announcement";
        // The announced port is only checked, not kept: the viewer has to learn it from the pong.
        ASSERT_TRUE(FirstCameraPort(*line)) << "not an announcement: " << *line;
        std::this_thread::sleep_for(1s);  // the feeder's head start
    }

    void TearDown() override {
        // The viewer goes first, while its node still runs, and both are gone before the folder is
        // removed.
        m_viewer.reset();
        m_node.reset();
    }

    bool Pump(const std::function<bool()>& done, std::chrono::seconds wait = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // The condition is tested before the clock, so one that is met at the last moment still
        // counts, and a wait of 0 s tests it once. It runs on the thread that drives the viewer
        // and needs no lock. m_viewer must be set.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            m_viewer->Tick();
            m_viewer->Poll(2);
        }
        return true;
    }

    // Members are destroyed in reverse order, so the folder outlasts the node that writes to it.
    TempFolder m_folder{"vyra-lan-test"};
    ScopedEnvironment m_environment;
    Bytes m_accountHash;
    Bytes m_alternateHash;
    std::unique_ptr<TestViewer> m_viewer;
    std::unique_ptr<NodeProcess> m_node;
};

TEST_F(LanNodeTest, ViewerFindsNodeByLanPingAndReceivesFrames) {
    m_viewer =
        std::make_unique<TestViewer>(m_accountHash, m_alternateHash, NetAddress(), Clock::System());
    ASSERT_TRUE(m_viewer->IsValid());
    std::optional<TestViewer::LanPong> pong;
    // A UDP ping can be lost or come before the node listens, so up to 10 are sent, each with 1000
    // ms to be answered.
    for (int attempt = 0; attempt < 10 && !pong; ++attempt)
        pong = m_viewer->LanDiscover(NetAddress(kLoopback, LanDiscoverySocket::kLanPort), 1000);
    ASSERT_TRUE(pong) << "no pong from the node";
    ASSERT_EQ(pong->cameras.size(), 1u);
    m_viewer->SetSourceAddress(NetAddress(kLoopback, static_cast<int>(pong->cameras[0].port)));
    m_viewer->Connect();
    ASSERT_TRUE(Pump([&] { return m_viewer->IsConnected(); })) << "no connection";
    // The key has to be agreed before the login token is sent.
    m_viewer->StartKeyExchange(2);
    ASSERT_TRUE(Pump([&] { return m_viewer->IsKeyReady(); })) << "no key agreed";
    ASSERT_TRUE(m_viewer->Login(TestViewer::LoginToken(kLogin, kPassword)));
    m_viewer->RequestImage(true);
    ASSERT_TRUE(Pump([&] { return !m_viewer->VideoFrames().empty(); })) << "no frame";
    // Later frames build on earlier ones, so a viewer can start decoding only from a key frame.
    EXPECT_TRUE(m_viewer->VideoFrames().front().IsKeyFrame());
}

}  // namespace
}  // namespace vyra::test
