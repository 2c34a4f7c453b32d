// Test scaffolding: runs tests/peers/RtspTestServer.py (a GStreamer RTSP
// server) with /usr/bin/python3 on a free port of 127.0.0.1, serving a live
// H.264 picture with optional G.711 or Opus audio and optional Basic
// authentication. Start waits until the server accepts connections; Stop
// (and destruction) kills it. Start again after Stop serves on the same
// port. The script also quits by itself after its lifetime. One test thread
// uses a server.
#pragma once

#include <cstdint>
#include <string>

#include "peers/CameraWebServers.h"

namespace vyra::testing {

class RtspTestServer {
public:
    enum class Audio { kNone, kMulaw, kAlaw, kOpus };

    struct Options {
        Audio audio = Audio::kMulaw;
        int width = 640;
        int height = 480;
        int rate = 15;
        // Basic authentication when either is set.
        std::string user;
        std::string password;
        std::string path = "/stream";
        int lifetimeSeconds = 120;
    };

    explicit RtspTestServer(Options options);
    ~RtspTestServer();
    RtspTestServer(const RtspTestServer&) = delete;
    RtspTestServer& operator=(const RtspTestServer&) = delete;

    // Whether /usr/bin/python3 sees GStreamer's RTSP server.
    static bool Available();

    bool Start();
    void Stop() { m_process.Stop(); }
    bool IsRunning() const { return m_process.IsRunning(); }
    uint16_t Port() const { return m_port; }
    // "rtsp://127.0.0.1:<port><path>", without credentials.
    std::string Url() const;
    // host:port and path only ("127.0.0.1:<port><path>"), as users type it.
    std::string HostAndPath() const;

private:
    Options m_options;
    uint16_t m_port = 0;
    ChildProcessGroup m_process;
};

}  // namespace vyra::testing
