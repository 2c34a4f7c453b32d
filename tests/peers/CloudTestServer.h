// Test scaffolding: starts tests/peers/CloudTestServer.py (a TLS stand-in
// for the cloud API and the watch-alert service) on a free port of
// 127.0.0.1 with a certificate made for the run by openssl, and stops it.
// The client under test trusts the server through CaFile(). Requests the
// server saw come back as parsed JSON lines. Header-only, so any test
// binary may use it; one thread at a time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra::testing {

class CloudTestServer {
public:
    explicit CloudTestServer(std::string email = "user@example.com",
                             std::string password = "secret")
        : m_folder("vyra-cloud-server") {
        if (m_folder.Path().empty())
            return;
        const std::string dir = m_folder.Path().string();
        m_cert = dir + "/cert.pem";
        m_key = dir + "/key.pem";
        m_log = dir + "/requests.jsonl";
        m_store = dir + "/store";
        // The certificate is self-signed, so the same file serves as the client's CA file. The
        // address is given as a subjectAltName because TLS clients match an IP address against
        // that entry.
        const auto made = test::RunCommand(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            m_key + "' -out '" + m_cert + "' >/dev/null 2>&1 && mkdir -p '" + m_store + "'");
        if (made.exitCode != 0)
            return;
        Spawn(email, password);
    }

    ~CloudTestServer() { Stop(); }
    CloudTestServer(const CloudTestServer&) = delete;
    CloudTestServer& operator=(const CloudTestServer&) = delete;

    // Both parts are needed: a process that started but never announced its port has a pid and
    // port 0.
    bool IsRunning() const { return m_pid > 0 && m_port > 0; }
    int Port() const { return m_port; }
    const std::string& CaFile() const { return m_cert; }
    const std::string& Folder() const { return m_folderText; }
    // "https://127.0.0.1:<port>/"
    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }

    // Sends one command line (see the script) and waits for its "ok".
    bool Command(const nlohmann::json& command) {
        if (!IsRunning())
            return false;
        const std::string line = command.dump() + "\n";
        if (write(m_toServer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        return ReadLine() == "ok";
    }
    // The next `times` replies of path get this status, body and headers.
    bool Script(const std::string& path, int status, const std::string& body = "", int times = 1,
                const nlohmann::json& headers = nlohmann::json::object()) {
        return Command({{"script", path},
                        {"status", status},
                        {"body", body},
                        {"times", times},
                        {"headers", headers}});
    }
    bool ExpireSessions() { return Command({{"expire_sessions", true}}); }
    // The next request of path stops reading its body after `after` bytes
    // until Release(); Stalled() tells when it got there.
    bool Stall(const std::string& path, size_t after) {
        return Command({{"stall", path}, {"after", after}});
    }
    bool Stalled() const { return access((m_log + ".stalled").c_str(), F_OK) == 0; }
    bool Release() { return Command({{"release", true}}); }

    // Every request so far, in arrival order.
    std::vector<nlohmann::json> Requests() const {
        std::vector<nlohmann::json> requests;
        std::ifstream in(m_log);
        std::string line;
        while (std::getline(in, line)) {
            auto json = nlohmann::json::parse(line, nullptr, false);
            if (!json.is_discarded())
                requests.push_back(std::move(json));
        }
        return requests;
    }

    void Stop() {
        if (m_pid <= 0)
            return;
        // Closing its stdin ends the server; a stuck one is terminated.
        close(m_toServer);
        m_toServer = -1;
        int status = 0;
        // Up to 200 naps of 10 ms give the server about two seconds to leave by itself.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        // Closed only after the process is reaped, so that output written during its shutdown
        // still has a reader and does not break the pipe.
        if (m_fromServer != nullptr) {
            fclose(m_fromServer);
            m_fromServer = nullptr;
        }
    }

private:
    // Falls back to the current directory, so without the variable the tests must run from the
    // source root.
    static std::string ScriptPath() {
        const char* source = std::getenv("VYRA_TEST_SOURCE_DIR");
        return std::string(source != nullptr ? source : ".") + "/tests/peers/CloudTestServer.py";
    }

    // Returns early on failure with m_port still 0, which IsRunning reports as false.
    void Spawn(const std::string& email, const std::string& password) {
        m_folderText = m_folder.Path().string();
        int toServer[2];
        int fromServer[2];
        // O_CLOEXEC keeps these ends out of other programs the test launches. A stray copy of the
        // write end would hold the server's stdin open after Stop closes it.
        if (pipe2(toServer, O_CLOEXEC) != 0)
            return;
        if (pipe2(fromServer, O_CLOEXEC) != 0) {
            close(toServer[0]);
            close(toServer[1]);
            return;
        }
        const std::string script = ScriptPath();
        std::vector<std::string> argv = {"python3", script,  "--cert",     m_cert,    "--key",
                                         m_key,     "--log", m_log,        "--store", m_store,
                                         "--email", email,   "--password", password};
        // The pointers refer into argv's strings, so argv must stay unchanged until the exec.
        // Building the list before fork leaves the child little to do.
        std::vector<char*> raw;
        for (auto& arg : argv) raw.push_back(arg.data());
        raw.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // The copies made by dup2 do not carry the close-on-exec flag, so only stdin and
            // stdout survive into the server.
            dup2(toServer[0], 0);
            dup2(fromServer[1], 1);
            execvp("python3", raw.data());
            // _exit skips the exit handlers and stdio buffers copied from the test. It also closes
            // the pipe, so the parent's ReadLine sees end of file instead of waiting.
            _exit(127);
        }
        // The parent must drop the child's ends; holding the write end of fromServer would keep
        // ReadLine from ever seeing end of file.
        close(toServer[0]);
        close(fromServer[1]);
        if (pid < 0) {
            close(toServer[1]);
            close(fromServer[0]);
            return;
        }
        m_pid = pid;
        m_toServer = toServer[1];
        m_fromServer = fdopen(fromServer[0], "r");
        // Blocks until the server prints its first line. "port 8443" gives m_port 8443; anything
        // else leaves it 0.
        const std::string first = ReadLine();
        if (first.rfind("port ", 0) == 0)
            m_port = std::atoi(first.c_str() + 5);
    }

    // Returns an empty string at end of file as well as for a blank line, so Command treats a
    // server that died as a failed command.
    std::string ReadLine() {
        if (m_fromServer == nullptr)
            return {};
        char buffer[256];
        if (fgets(buffer, sizeof buffer, m_fromServer) == nullptr)
            return {};
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }

    test::TempFolder m_folder;
    std::string m_folderText;
    std::string m_cert;
    std::string m_key;
    std::string m_log;
    std::string m_store;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_toServer = -1;
    FILE* m_fromServer = nullptr;
};

}  // namespace vyra::testing
