// The non-blocking IPv4 TCP client under one network-camera request (the
// MJPEG reader, the pan/tilt request): a socket bound to a local port, a
// connect to the host and port of a camera URL, one poll per turn, sends and
// receives. A host name is resolved on a worker (NameResolver), never
// on the caller's thread, and remembered for later connects until a connect
// to it fails. The readers own the HTTP side and every time-out.
//
// Used only by the network thread that owns it; takes no lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/NameResolver.h"
#include "core/NetAddress.h"
#include "platform/Clock.h"

namespace vyra {

class HttpRequestSocket {
public:
    // The reader on top: told of a finished connect (0, or -1 when it
    // failed) and of data to read.
    class Client {
    public:
        virtual ~Client() = default;
        virtual void OnConnect(int error) = 0;
        virtual void OnReceive() = 0;
    };

    enum class Event {
        kNone,
        kConnected,      // the connect finished
        kConnectFailed,  // the connect (or the host's resolution) failed
        kReadable,       // bytes, the end of the stream or an error wait
        kException,      // urgent data
    };
    struct PollResult {
        int count = 0;  // what poll returned; -1 when the socket is closed
        Event event = Event::kNone;
    };

    explicit HttpRequestSocket(
        Clock& clock, NameResolver::ResolveFunction resolve = NameResolver::ResolveWithSystem);
    ~HttpRequestSocket();
    HttpRequestSocket(const HttpRequestSocket&) = delete;
    HttpRequestSocket& operator=(const HttpRequestSocket&) = delete;

    // Closes, then a new socket bound to every local address and port (0:
    // any). False, logged "Error creating socket" or "Error binding socket"
    // and closed, on failure.
    bool Create(int port);
    // Starts connecting to UrlHost / UrlPort of url: connecting from now on
    // until Poll reports how it ended. Nothing happens without a socket.
    // False, and nothing started, for a URL longer than kMaxCameraUrlLength
    // or with a control character: it would end up in the request's lines.
    bool Connect(const std::string& url);
    // Descriptor -1; any connect or resolution under way is dropped.
    void Close();

    bool IsOpen() const { return m_descriptor != -1; }
    bool IsConnecting() const { return m_connecting; }
    Clock::MonoTime ConnectStart() const { return m_connectStart; }
    // The stream ended (a receive returned 0); the socket is no longer
    // polled, so a silent camera is left to the caller's time-outs.
    bool HasEnded() const { return m_ended; }
    int Descriptor() const { return m_descriptor; }
    // What Poll waits for now: nothing while closed, ended or resolving.
    short PollEvents() const;

    // One wait of at most wait for the socket's events: writable while
    // connecting, readable and urgent data always.
    PollResult Poll(std::chrono::milliseconds wait);
    // Poll, then the client's handler of what happened; what poll returned.
    int PollFor(Client& client, std::chrono::milliseconds wait);
    // A reader's turn on an open socket: PollFor, then the time-outs. A
    // connect under way for longer than timeoutMs ends as OnConnect(-1);
    // silent is set when a connected stream has had nothing since
    // lastReceive (read after the handlers ran) for longer than timeoutMs,
    // for the reader to act on. closed: the handlers closed the socket, and
    // no time-out was looked at.
    struct Turn {
        int count = 0;
        bool closed = false;
        bool silent = false;
    };
    Turn PollWithTimeOuts(Client& client, std::chrono::milliseconds wait,
                          const Clock::MonoTime& lastReceive, int64_t timeoutMs);
    // Up to maxReads receives into chunk while the socket stays open, each
    // handed to take with its length (take returns false to stop reading);
    // reading also stops at the end of the stream or when nothing more
    // waits. True when a receive failed for good (logged); the reader then
    // reconnects.
    bool ReadChunks(std::vector<uint8_t>& chunk, int maxReads,
                    const std::function<bool(size_t)>& take);
    // One send of the whole text without SIGPIPE; what send returned, with
    // errno in error.
    ssize_t Send(const std::string& text, int& error);
    // Sends a whole request; the camera's error text when the send failed
    // for good, nullopt when it went out or the socket would block.
    std::optional<std::string> SendRequest(const std::string& request);
    // One receive; what recv returned, with errno in error.
    ssize_t Receive(uint8_t* into, size_t capacity, int& error);

private:
    void StartConnect(const NetAddress& address);
    void ForgetAddress();

    Clock& m_clock;
    NameResolver::ResolveFunction m_resolve;
    std::unique_ptr<NameResolver> m_resolver;
    int m_descriptor = -1;
    bool m_connecting = false;
    bool m_resolving = false;
    bool m_failed = false;  // the connect failed before any wait
    bool m_ended = false;
    Clock::MonoTime m_connectStart{};
    // The last host that resolved, and its address.
    std::string m_resolvedHost;
    int m_resolvedPort = 0;
    std::optional<NetAddress> m_resolvedAddress;
};

}  // namespace vyra
