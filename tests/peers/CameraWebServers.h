// Real HTTP camera stand-ins for integration tests, each a child process
// group on 127.0.0.1 with a port chosen free:
//   - LighttpdCameraServer: lighttpd serving a live multipart MJPEG stream
//     (a CGI piping "ffmpeg -f mpjpeg -") at /stream.cgi and one JPEG at
//     /snap.jpg, with no, Basic or Digest authentication;
//   - FfmpegMjpegServer: "ffmpeg -f mpjpeg -listen 1", which serves one
//     client with a chunked reply and is started again for the next.
// Destruction stops the whole group (CGI children included). Used by one
// test thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/TestFolders.h"

namespace vyra::testing {

// A shell command line run as the leader of a new process group.
class ChildProcessGroup {
public:
    ChildProcessGroup() = default;
    ~ChildProcessGroup() { Stop(); }
    ChildProcessGroup(const ChildProcessGroup&) = delete;
    ChildProcessGroup& operator=(const ChildProcessGroup&) = delete;

    bool Start(const std::string& commandLine);
    // SIGTERM to the group, SIGKILL to what is left after a second; reaps
    // the leader.
    void Stop();
    bool IsRunning() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// A port on 127.0.0.1 that was free a moment ago, below the ephemeral range.
uint16_t PickFreePort();
// Whether the programs the servers run are installed.
bool HaveProgram(const std::string& path);

class LighttpdCameraServer {
public:
    enum class Auth { kNone, kBasic, kDigest };
    static constexpr const char* kRealm = "Camera";

    LighttpdCameraServer(Auth auth, std::string user, std::string password);

    // Writes the configuration and documents, starts lighttpd and waits
    // until it accepts connections; false when any step failed.
    bool Start();
    void Stop() { m_process.Stop(); }
    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    const std::filesystem::path& Folder() const { return m_folder.Path(); }
    // The JPEG served at /snap.jpg.
    std::string SnapshotBytes() const;

    static bool Available();

private:
    bool WriteFiles();

    Auth m_auth;
    std::string m_user;
    std::string m_password;
    vyra::test::TempFolder m_folder{"vyra-lighttpd"};
    uint16_t m_port = 0;
    ChildProcessGroup m_process;
};

class FfmpegMjpegServer {
public:
    // Serves path; frames of width x height at rate per second.
    FfmpegMjpegServer(std::string path, int width, int height, int rate);
    bool Start();
    void Stop() { m_process.Stop(); }
    uint16_t Port() const { return m_port; }
    std::string Url() const;

    static bool Available();

private:
    std::string m_path;
    int m_width;
    int m_height;
    int m_rate;
    uint16_t m_port = 0;
    ChildProcessGroup m_process;
};

}  // namespace vyra::testing
