// The test node run as a child process, the way outside tests drive it: it
// reports one bound port per stored camera, shrugs off datagrams of another
// account, and on SIGTERM or SIGINT tears every camera thread down and exits
// 0. The rendezvous servers point at loopback addresses nobody listens on.
// Real time only bounds the waits for the child; nothing here measures it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/TestFolders.h"

extern char** environ;

namespace vyra {
namespace {

using namespace std::chrono_literals;
using Deadline = std::chrono::steady_clock::time_point;

constexpr auto kStartWait = 10s;
constexpr auto kExitWait = 10s;

Deadline In(std::chrono::milliseconds wait) {
    return std::chrono::steady_clock::now() + wait;
}

// One run of the test node with its standard output on a pipe. The child
// is killed and reaped on destruction if it is still there.
class NodeProcess {
public:
    NodeProcess() = default;
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;
    ~NodeProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
    }

    // Starts the node with the given arguments and this process's environment.
    bool Start(const std::vector<std::string>& arguments) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        // The child starts with no signal blocked or ignored, whatever the
        // test runner does.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t terminating;
        sigemptyset(&terminating);
        sigaddset(&terminating, SIGTERM);
        sigaddset(&terminating, SIGINT);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &terminating);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> all{VYRA_TESTNODE_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned =
            ::posix_spawn(&m_pid, VYRA_TESTNODE_PATH, &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipeFds[1]);
        m_output = pipeFds[0];
        if (spawned != 0)
            m_pid = -1;
        return spawned == 0;
    }

    // The next line of standard output without its newline; nullopt at the
    // deadline or when the output ends first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds wait) {
        const Deadline deadline = In(wait);
        for (;;) {
            const size_t end = m_buffered.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffered.substr(0, end);
                m_buffered.erase(0, end + 1);
                return line;
            }
            // At least one look, even with no time left.
            const auto left = std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(
                                                deadline - std::chrono::steady_clock::now()));
            pollfd fd{m_output, POLLIN, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(m_output, chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            m_buffered.append(chunk, static_cast<size_t>(got));
        }
    }

    bool Signal(int signal) { return m_pid > 0 && ::kill(m_pid, signal) == 0; }

    // The exit code, or 128 + the signal that ended it; nullopt when it is
    // still running at the deadline.
    std::optional<int> WaitForExit(std::chrono::milliseconds wait) {
        const Deadline deadline = In(wait);
        while (m_pid > 0) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (done < 0 || std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_buffered;
};

struct CameraPort {
    int index = -1;
    int port = 0;
};

// The ports of the announcement line; nullopt when it is not of the
// announced form.
std::optional<std::vector<CameraPort>> ParseAnnouncement(const std::string& line) {
    const nlohmann::json document = nlohmann::json::parse(line, nullptr, false);
    if (!document.is_object() || !document.contains("cameras") || !document["cameras"].is_array())
        return std::nullopt;
    std::vector<CameraPort> ports;
    for (const nlohmann::json& camera : document["cameras"]) {
        if (!camera.is_object() || !camera.contains("index") || !camera.contains("port") ||
            !camera["index"].is_number_integer() || !camera["port"].is_number_integer())
            return std::nullopt;
        ports.push_back({camera["index"].get<int>(), camera["port"].get<int>()});
    }
    return ports;
}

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
    void WriteCameras(const std::filesystem::path& file, int count) {
        std::filesystem::create_directories(file.parent_path());
        UserDefaults store(file);
        SetSettingsStoreForTesting(&store);
        for (int index = 0; index < count; ++index) {
            CameraSettings settings;
            settings.login = "camera" + std::to_string(index) + "@example.com";
            settings.password = "secret";
            EXPECT_TRUE(settings.Save(index, "test"));
        }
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
    } cases[] = {
        {"one-camera", 1, true, {}, SIGTERM},
        {"two-cameras-standard-file", 2, false, {}, SIGTERM},
        {"three-cameras-small-frames", 3, true, {"--size", "320x240"}, SIGINT},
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
        ASSERT_EQ(ports.size(), static_cast<size_t>(c.cameras));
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
