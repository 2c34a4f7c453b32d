// Test scaffolding: vyra-testnode as a child process with its standard
// output on a pipe, and the one-line JSON announcement of the ports it bound.
// The child is killed and reaped on destruction if it is still there.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vyra::test {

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

    // Starts the node (program, by default the one built beside the tests)
    // with the given arguments and this process's environment.
    bool Start(const std::vector<std::string>& arguments,
               const std::string& program = VYRA_TESTNODE_PATH) {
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

        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned =
            ::posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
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
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + wait;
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
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + wait;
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

    // The child's process id; -1 once it was reaped or never started.
    pid_t Pid() const { return m_pid; }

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
inline std::optional<std::vector<CameraPort>> ParseAnnouncement(const std::string& line) {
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

// Camera 0's port of the announcement line; nullopt when it has none in 1..65535.
inline std::optional<uint16_t> FirstCameraPort(const std::string& line) {
    const std::optional<std::vector<CameraPort>> ports = ParseAnnouncement(line);
    if (!ports || ports->empty() || (*ports)[0].index != 0 || (*ports)[0].port <= 0 ||
        (*ports)[0].port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>((*ports)[0].port);
}

}  // namespace vyra::test
