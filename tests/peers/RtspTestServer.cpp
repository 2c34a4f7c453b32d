/*
 * Runs a Python RTSP server script as a child process, so that tests can pull a stream over
 * loopback. Start picks a port, builds a shell command from the options and waits until that port
 * accepts connections; Url and HostAndPath then tell a client where to go. The port is 0 until the
 * first Start and survives Stop, so the address is usable from the first Start on.
 */
#include "peers/RtspTestServer.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "support/LoopbackProbe.h"
#include "support/RunCommand.h"

namespace vyra::testing {

using vyra::test::ShellQuote;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string ScriptPath() {
    const char* source = std::getenv("VYRA_TEST_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/peers/RtspTestServer.py";
}

const char* AudioName(RtspTestServer::Audio audio) {
    switch (audio) {
        case RtspTestServer::Audio::kNone:
            return "none";
        case RtspTestServer::Audio::kMulaw:
            return "mulaw";
        case RtspTestServer::Audio::kAlaw:
            return "alaw";
        case RtspTestServer::Audio::kOpus:
            return "opus";
    }
    return "none";
}

}  // namespace

RtspTestServer::RtspTestServer(Options options) : m_options(std::move(options)) {}

RtspTestServer::~RtspTestServer() {
    Stop();
}

bool RtspTestServer::Available() {
    if (::access(kPython, X_OK) != 0 || ::access(ScriptPath().c_str(), R_OK) != 0)
        return false;
    // The elements come from separate GStreamer plugins, so the imports can succeed while an
    // encoder is missing; the exit status covers both.
    const std::string check =
        std::string(kPython) +
        " -c \"import gi; gi.require_version('Gst', '1.0'); "
        "gi.require_version('GstRtspServer', '1.0'); "
        "from gi.repository import Gst, GstRtspServer; Gst.init(None); "
        "import sys; sys.exit(0 if all(Gst.ElementFactory.find(e) for e in "
        "('x264enc', 'rtph264pay', 'mulawenc', 'alawenc', 'opusenc')) else 1)\" >/dev/null 2>&1";
    return std::system(check.c_str()) == 0;
}

bool RtspTestServer::Start() {
    Stop();
    // Picked once and then kept, so a client holding the address finds a restarted server there.
    if (m_port == 0)
        m_port = PickFreePort();
    if (m_port == 0)
        return false;
    // exec replaces the shell with Python, so no shell stays in between as its parent.
    std::string command =
        std::string("exec ") + kPython + " " + ShellQuote(ScriptPath()) + " --port " +
        std::to_string(m_port) + " --path " + ShellQuote(m_options.path) + " --width " +
        std::to_string(m_options.width) + " --height " + std::to_string(m_options.height) +
        " --rate " + std::to_string(m_options.rate) + " --audio " + AudioName(m_options.audio) +
        " --lifetime " + std::to_string(m_options.lifetimeSeconds);
    // One value being set is enough to pass both options; the other may be empty.
    if (!m_options.user.empty() || !m_options.password.empty())
        command += " --user " + ShellQuote(m_options.user) + " --password " +
                   ShellQuote(m_options.password);
    if (!m_process.Start(command + " >/dev/null 2>&1"))
        return false;
    if (vyra::test::WaitUntilAccepting(m_port, std::chrono::seconds(15)))
        return true;
    // Not accepting after 15 seconds counts as failure, and no process is left behind.
    Stop();
    return false;
}

std::string RtspTestServer::Url() const {
    return "rtsp://" + HostAndPath();
}

std::string RtspTestServer::HostAndPath() const {
    return "127.0.0.1:" + std::to_string(m_port) + m_options.path;
}

}  // namespace vyra::testing
