#include "peers/CameraWebServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "support/LoopbackProbe.h"
#include "support/RunCommand.h"

extern char** environ;

namespace vyra::testing {

using vyra::test::ShellQuote;
using vyra::test::WaitUntilAccepting;

namespace {

// Absolute paths, because HaveProgram asks access(), which does not search PATH.
constexpr const char* kLighttpd = "/usr/sbin/lighttpd";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kHtpasswd = "/usr/bin/htpasswd";

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

// True means only that the shell was spawned; a command that fails inside it still counts as
// started. An earlier group is stopped first, since m_pid can track just one.
bool ChildProcessGroup::Start(const std::string& commandLine) {
    Stop();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child is outside the terminal's foreground group, where reading the terminal could
    // suspend it; /dev/null gives end of file instead.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group whose id is the child's own pid, which is why Stop can signal
    // -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Blocked and ignored signals are inherited through exec. Clearing the mask and restoring the
    // defaults lets Stop's SIGTERM work even if the test process blocks or ignores it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string command = commandLine;
    char* argv[] = {shell.data(), flag.data(), command.data(), nullptr};
    const int spawned = ::posix_spawn(&m_pid, shell.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn leaves the pid unspecified on failure, and Stop would signal whatever group it
    // named.
    if (spawned != 0)
        m_pid = -1;
    return spawned == 0;
}

void ChildProcessGroup::Stop() {
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGTERM);
    // waitpid returns 0 while the leader still runs, so the loop ends as soon as it is reaped, or
    // after a second of 10 ms naps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Whatever is left of the group (CGI children, a leader that would not
    // stop) goes for good.
    ::kill(-m_pid, SIGKILL);
    // If the loop above already reaped the leader, this returns -1 and nothing blocks. Otherwise
    // the blocking wait collects it after SIGKILL, so no zombie stays behind.
    if (::waitpid(m_pid, &status, WNOHANG) == 0)
        ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// Tries up to 100 random ports by binding each one briefly, and returns 0 if none was free. The
// port is not reserved: the probe socket is closed before the server binds it.
uint16_t PickFreePort() {
    // Below the kernel's ephemeral range, so no client socket of the test
    // (bound to port 0) can hold the port while a server starts on it.
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> range(20000, 32000);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto port = static_cast<uint16_t>(range(pick));
        address.sin_port = htons(port);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

bool HaveProgram(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

LighttpdCameraServer::LighttpdCameraServer(Auth auth, std::string user, std::string password)
    : m_auth(auth), m_user(std::move(user)), m_password(std::move(password)) {}

bool LighttpdCameraServer::Available() {
    return HaveProgram(kLighttpd) && HaveProgram(kFfmpeg) && HaveProgram(kHtpasswd);
}

std::string LighttpdCameraServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string LighttpdCameraServer::SnapshotBytes() const {
    std::ifstream in(Folder() / "www" / "snap.jpg", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Unlike in Url, path must not begin with a slash: operator/ drops the left side when the right
// one is absolute, so the file would land outside the document root.
bool LighttpdCameraServer::AddDocument(const std::string& path, const std::string& content,
                                       bool executable) const {
    const std::filesystem::path target = Folder() / "www" / path;
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error || !WriteFile(target, content))
        return false;
    // These bits add up to mode 0755.
    if (executable)
        std::filesystem::permissions(
            target,
            std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec,
            error);
    return !error;
}

// Needs m_port, which goes into the configuration. The files are made anew on each call, so a
// restart with another port gets a matching configuration.
bool LighttpdCameraServer::WriteFiles() {
    const std::filesystem::path folder = Folder();
    const std::filesystem::path www = folder / "www";
    std::error_code error;
    std::filesystem::create_directories(www, error);
    if (error)
        return false;
    // A single frame becomes the still picture; -y lets a second Start overwrite the earlier one
    // without a prompt.
    const std::string snapshot = std::string(kFfmpeg) +
                                 " -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240 " +
                                 "-frames:v 1 -y " + ShellQuote((www / "snap.jpg").string());
    if (vyra::test::RunCommand(snapshot).exitCode != 0)
        return false;
    // The boundary in the header has to match the one ffmpeg's mpjpeg output puts between frames,
    // which is "ffmpeg" by default. The doubled backslashes leave \r\n for the shell's printf to
    // expand. exec replaces the shell with ffmpeg, and -re with -t 60 paces the stream in real
    // time and ends it after a minute.
    const std::string cgi =
        "#!/bin/sh\n"
        "printf 'Content-Type: multipart/x-mixed-replace;boundary=ffmpeg\\r\\n\\r\\n'\n"
        "exec " +
        std::string(kFfmpeg) +
        " -nostdin -loglevel error -re -f lavfi -i testsrc2=size=320x240:rate=25 -t 60 "
        "-f mpjpeg -q:v 5 -\n";
    if (!WriteFile(www / "stream.cgi", cgi))
        return false;
    std::filesystem::permissions(
        www / "stream.cgi",
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
            std::filesystem::perms::others_exec,
        error);

    std::string authentication;
    if (m_auth == Auth::kBasic) {
        const std::string users = (folder / "basic.users").string();
        if (vyra::test::RunCommand(std::string(kHtpasswd) + " -c -b -m " + ShellQuote(users) + " " +
                                   ShellQuote(m_user) + " " + ShellQuote(m_password) +
                                   " 2>/dev/null")
                .exitCode != 0)
            return false;
        authentication =
            "auth.backend = \"htpasswd\"\n"
            "auth.backend.htpasswd.userfile = \"" +
            users + "\"\n";
    } else if (m_auth == Auth::kDigest) {
        // The htdigest file format: user:realm:MD5(user:realm:password).
        const std::string users = (folder / "digest.users").string();
        // printf '%s' adds no newline, which would otherwise be hashed too and give a digest no
        // client could match.
        const std::string hash =
            vyra::test::RunCommand("printf '%s' " +
                                   ShellQuote(m_user + ":" + kRealm + ":" + m_password) +
                                   " | md5sum | cut -d' ' -f1")
                .output;
        // md5sum's 32 hex digits arrive with a newline, 33 characters in all; substr keeps the
        // digits. Anything shorter means the pipeline failed.
        if (hash.size() < 32 ||
            !WriteFile(users, m_user + ":" + kRealm + ":" + hash.substr(0, 32) + "\n"))
            return false;
        authentication =
            "auth.backend = \"htdigest\"\n"
            "auth.backend.htdigest.userfile = \"" +
            users + "\"\n";
    }
    // For Digest the realm is part of the stored hash, so both places use kRealm; a differing
    // realm here would make every login fail.
    if (m_auth != Auth::kNone) {
        authentication += std::string("auth.require = ( \"/\" => ( \"method\" => \"") +
                          (m_auth == Auth::kBasic ? "basic" : "digest") + "\", \"realm\" => \"" +
                          kRealm + "\", \"require\" => \"valid-user\" ) )\n";
    }
    // The extra lines come last, so a "cgi.assign +=" among them extends the assignment made here.
    const std::string configuration =
        "server.document-root = \"" + www.string() + "\"\n" +
        "server.port = " + std::to_string(m_port) + "\n" +
        "server.bind = \"127.0.0.1\"\n"
        "server.modules = ( \"mod_auth\", \"mod_authn_file\", \"mod_cgi\" )\n"
        "server.errorlog = \"" +
        (folder / "error.log").string() +
        "\"\n"
        // Stream CGI output as it comes instead of collecting it first.
        "server.stream-response-body = 2\n"
        "cgi.assign = ( \".cgi\" => \"\" )\n" +
        authentication + m_extraConfiguration;
    return WriteFile(folder / "lighttpd.conf", configuration);
}

// When the wait at the end fails, the process is still owned by m_process and runs until Stop or
// destruction. exec and -D keep the server in the spawned process group instead of letting it go
// to the background.
bool LighttpdCameraServer::Start() {
    if (!Available() || Folder().empty())
        return false;
    m_port = PickFreePort();
    if (m_port == 0 || !WriteFiles())
        return false;
    // timeout keeps a forgotten server from outliving the test run.
    if (!m_process.Start("exec timeout 300 " + std::string(kLighttpd) + " -D -f " +
                         ShellQuote((Folder() / "lighttpd.conf").string())))
        return false;
    return WaitUntilAccepting(m_port, std::chrono::seconds(10));
}

FfmpegMjpegServer::FfmpegMjpegServer(std::string path, int width, int height, int rate)
    : m_path(std::move(path)), m_width(width), m_height(height), m_rate(rate) {}

bool FfmpegMjpegServer::Available() {
    return HaveProgram(kFfmpeg);
}

std::string FfmpegMjpegServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + m_path;
}

// Returns once the shell is spawned, without waiting for the port to accept. Each ffmpeg takes a
// single client, so a probing connection would use up that turn; the first real client may have to
// retry.
bool FfmpegMjpegServer::Start() {
    if (!Available())
        return false;
    m_port = PickFreePort();
    if (m_port == 0)
        return false;
    // The loop starts a new ffmpeg whenever one ends, be it because its client left or its 60
    // seconds ran out. timeout bounds the whole loop at 300 seconds.
    std::ostringstream loop;
    loop << "exec timeout 300 sh -c 'while :; do " << kFfmpeg
         << " -nostdin -loglevel quiet -re -f lavfi -i testsrc2=size=" << m_width << "x" << m_height
         << ":rate=" << m_rate << " -t 60 -f mpjpeg -q:v 5 -listen 1 http://127.0.0.1:" << m_port
         << m_path << "; done'";
    return m_process.Start(loop.str());
}

}  // namespace vyra::testing
