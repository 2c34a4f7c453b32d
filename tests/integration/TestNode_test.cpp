// The test node run as a child process, the way outside tests drive it: it
// reports one bound port per stored camera, shrugs off datagrams of another
// account, and on SIGTERM or SIGINT tears every camera thread down and exits
// 0. The rendezvous servers point at loopback addresses nobody listens on.
// Real time only bounds the waits for the child; nothing here measures it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/SettingsStore.h"
#include "support/LanDiscoveryOff.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/NodeProcess.h"
#include "support/TestFolders.h"


namespace vyra {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartWait = 10s;
constexpr auto kExitWait = 10s;


using test::CameraPort;
using test::NodeProcess;
using test::ParseAnnouncement;

class TestNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_environment.Set("VYRA_SERVER_HOST_1", "127.0.0.3");
        m_environment.Set("VYRA_SERVER_HOST_2", "127.0.0.4");
        // Whatever else the node keeps stays in the test's folder.
        m_environment.Set("XDG_CONFIG_HOME", m_folder.Path().string());
        m_environment.Set("XDG_STATE_HOME", (m_folder.Path() / "state").string());
    }

    // The standard place under XDG_CONFIG_HOME.
    std::filesystem::path StandardDefaults() const {
        return m_folder.Path() / "VyraSource" / "defaults.json";
    }

    // Stores cameras 0..count-1 with a login and password in the file,
    // through the system's own settings writer.
    // Cameras listed in withoutPassword get none.
    void WriteCameras(const std::filesystem::path& file, int count,
                      const std::set<int>& withoutPassword = {}) {
        std::filesystem::create_directories(file.parent_path());
        UserDefaults store(file);
        SetSettingsStoreForTesting(&store);
        for (int index = 0; index < count; ++index) {
            CameraSettings settings;
            settings.login = "camera" + std::to_string(index) + "@example.com";
            settings.password = withoutPassword.count(index) ? "" : "secret";
            EXPECT_TRUE(settings.Save(index, "test"));
        }
        test::TurnLanDiscoveryOff(m_environment, m_folder.Path());
        EXPECT_TRUE(FlushSettings());
        SetSettingsStoreForTesting(nullptr);
        MainQueue::Shared().RunPending();  // the change notifications
        ASSERT_TRUE(std::filesystem::exists(file));
    }

    // Starts a new node (ending the last one) and reads its announcement.
    std::vector<CameraPort> StartNode(const std::vector<std::string>& arguments) {
        m_node = std::make_unique<NodeProcess>();
        if (!m_node->Start(arguments)) {
            ADD_FAILURE() << "could not start " << VYRA_TESTNODE_PATH;
            return {};
        }
        const std::optional<std::string> line = m_node->ReadLine(kStartWait);
        if (!line) {
            ADD_FAILURE() << "no announcement";
            return {};
        }
        const std::optional<std::vector<CameraPort>> ports = ParseAnnouncement(*line);
        if (!ports) {
            ADD_FAILURE() << "not an announcement: " << *line;
            return {};
        }
        return *ports;
    }

    void ExpectCleanStop(int signal) {
        ASSERT_TRUE(m_node->Signal(signal));
        EXPECT_EQ(m_node->WaitForExit(kExitWait), std::optional<int>(0));
        EXPECT_EQ(m_node->ReadLine(0ms), std::nullopt) << "nothing more is printed";
    }

    test::TempFolder m_folder{"vyra-testnode"};
    test::ScopedEnvironment m_environment;
    // Last, so the child is gone before its folder is removed.
    std::unique_ptr<NodeProcess> m_node;
};

TEST_F(TestNodeTest, AnnouncesOnePortPerCameraAndStopsCleanlyOnASignal) {
    const struct {
        const char* name;
        int cameras;
        bool fileArgument;  // else found under XDG_CONFIG_HOME
        std::vector<std::string> options;
        int signal;
        int served = -1;  // -1: every camera
    } cases[] = {
        {"one-camera", 1, true, {}, SIGTERM},
        {"two-cameras-standard-file", 2, false, {}, SIGTERM},
        {"three-cameras-small-frames", 3, true, {"--size", "320x240"}, SIGINT},
        {"twenty-cameras", 20, true, {"--size", "64x48"}, SIGTERM, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file =
            c.fileArgument ? m_folder.Path() / c.name / "defaults.json" : StandardDefaults();
        ASSERT_NO_FATAL_FAILURE(WriteCameras(file, c.cameras));
        std::vector<std::string> arguments = c.options;
        if (c.fileArgument)
            arguments.push_back(file.string());

        const std::vector<CameraPort> ports = StartNode(arguments);
        ASSERT_EQ(ports.size(), static_cast<size_t>(c.served < 0 ? c.cameras : c.served));
        std::set<int> distinct;
        for (size_t i = 0; i < ports.size(); ++i) {
            EXPECT_EQ(ports[i].index, static_cast<int>(i));
            EXPECT_GT(ports[i].port, 0);
            EXPECT_LE(ports[i].port, 65535);
            distinct.insert(ports[i].port);
        }
        EXPECT_EQ(distinct.size(), ports.size()) << "every camera has a main socket of its own";
        ExpectCleanStop(c.signal);
    }
}

// A camera without a viewer password would be open to anyone with an empty
// one: it gets no network thread and so no socket a viewer could reach, and
// the log says why.
TEST_F(TestNodeTest, ACameraWithoutAViewerPasswordIsNotServed) {
    const std::filesystem::path file = m_folder.Path() / "defaults.json";
    const std::filesystem::path log = m_folder.Path() / "node.log";
    ASSERT_NO_FATAL_FAILURE(WriteCameras(file, 2, {0}));
    const std::vector<CameraPort> ports = StartNode({"--log", log.string(), file.string()});
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].index, 1) << "only camera 1 is served";
    ExpectCleanStop(SIGTERM);

    std::ifstream in(log);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("camera 0: not started: no viewer login or password"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("sources started: 1 of 2 cameras"), std::string::npos) << lines;
    EXPECT_NE(lines.find("sources stopped"), std::string::npos) << lines;
}

TEST_F(TestNodeTest, DatagramsItCannotUseLeaveItRunning) {
    const std::filesystem::path file = m_folder.Path() / "defaults.json";
    ASSERT_NO_FATAL_FAILURE(WriteCameras(file, 1));
    const std::vector<CameraPort> ports = StartNode({file.string()});
    ASSERT_EQ(ports.size(), 1u);

    const std::vector<uint8_t> foreignHash(20, 0xa5);
    UserDefaults store(file);
    ASSERT_EQ(store.Load(), UserDefaults::LoadResult::Loaded);
    SetSettingsStoreForTesting(&store);
    const ByteBuffer ownHash = CameraSettings(0).AccountHash();
    SetSettingsStoreForTesting(nullptr);
    ASSERT_EQ(ownHash.Length(), 20u);

    auto withHash = [](const std::vector<uint8_t>& hash, size_t bodyLength, uint8_t fill) {
        std::vector<uint8_t> datagram = hash;
        datagram.resize(hash.size() + bodyLength, fill);
        return datagram;
    };
    const std::vector<uint8_t> own(ownHash.Data(), ownHash.Data() + ownHash.Length());
    const std::vector<std::vector<uint8_t>> datagrams = {
        {0xa5},                             // shorter than a hash
        foreignHash,                        // a hash and nothing else
        withHash(foreignHash, 64, 0x00),    // another account's peer header and body
        withHash(foreignHash, 1400, 0xff),  // another account, a full-size datagram
        withHash(own, 9, 0xff),             // this account, a header cut short
    };

    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(ports[0].port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::vector<uint8_t>& datagram : datagrams) {
        EXPECT_EQ(::sendto(sender, datagram.data(), datagram.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
    }
    ::close(sender);

    // Time for the network thread to take them in; a crash would end the
    // child well within it.
    EXPECT_EQ(m_node->WaitForExit(500ms), std::nullopt) << "the node ended";
    ExpectCleanStop(SIGTERM);
}

TEST_F(TestNodeTest, RefusesToRunWithoutUsableSettings) {
    const std::filesystem::path missing = m_folder.Path() / "missing.json";
    const std::filesystem::path empty = m_folder.Path() / "empty.json";
    const std::filesystem::path broken = m_folder.Path() / "broken.json";
    {
        UserDefaults store(empty);
        store.SetString("Unrelated", "value");
        ASSERT_TRUE(store.Synchronize());
    }
    {
        std::ofstream out(broken);
        out << "{ not json";
    }
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {"missing file", {missing.string()}, 1},
        {"no cameras stored", {empty.string()}, 1},
        {"not JSON", {broken.string()}, 1},
        {"odd frame size", {"--size", "641x480", empty.string()}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_node = std::make_unique<NodeProcess>();
        ASSERT_TRUE(m_node->Start(c.arguments));
        EXPECT_EQ(m_node->WaitForExit(kExitWait), std::optional<int>(c.exitCode));
        EXPECT_EQ(m_node->ReadLine(0ms), std::nullopt) << "nothing is announced";
    }
}

}  // namespace
}  // namespace vyra
