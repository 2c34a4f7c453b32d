// A TCP relay on 127.0.0.1 for tests of the viewer session's relay path. It
// accepts every connection, reads each one's FRAME_PROXY_HELLO and keeps its
// key and token, pairs a connection with FRAME_PROXY_CONNECTED when the test
// says so, then carries FRAME_MESSAGE and FRAME_DATAGRAMS frames both ways
// and answers FRAME_FLUSH with FRAME_FLUSH_ACK. Every connection is kept with
// the times it was accepted and closed, and every frame it sent, so tests can
// check who connected when. It decodes and encodes frames by hand, sharing no
// code with the system's relay client, so a misreading on either side shows.
//
// Frame, integers big-endian:
//   0  1  type: 0 FRAME_PROXY_HELLO, 1 FRAME_PROXY_CONNECTED, 3 FRAME_MESSAGE,
//           4 FRAME_DATAGRAMS, 5 FRAME_FLUSH, 6 FRAME_FLUSH_ACK
//   1  4  body length
//   5 ..  body; a hello's is the 20-byte relay key, then the token
//
// Times come from the injected clock, stamped when Poll sees the event.
// Used by one test thread; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/NetAddress.h"
#include "platform/Clock.h"

namespace vyra::test {

class RelayPeer {
public:
    using Bytes = std::vector<uint8_t>;

    enum FrameType : uint8_t {
        kProxyHello = 0,
        kProxyConnected = 1,
        kMessage = 3,
        kDatagrams = 4,
        kFlush = 5,
        kFlushAck = 6,
    };
    static constexpr size_t kHeaderSize = 5;
    static constexpr size_t kKeyLength = 20;
    // Longer bodies end the connection: nothing that large is ever sent.
    static constexpr uint32_t kMaxBody = 1u << 20;

    struct Frame {
        uint8_t type = 0;
        Bytes body;
        Clock::MonoTime when{};
    };

    // One accepted connection, as it went.
    struct Connection {
        Clock::MonoTime acceptedAt{};
        std::optional<Clock::MonoTime> closedAt;
        bool closedByUs = false;
        std::optional<Clock::MonoTime> helloAt;
        Bytes key;    // from the hello
        Bytes token;  // from the hello
        bool paired = false;
        std::vector<Frame> frames;    // every frame the other side sent
        std::deque<Bytes> messages;   // FRAME_MESSAGE bodies
        std::deque<Bytes> datagrams;  // FRAME_DATAGRAMS bodies
        size_t flushAcksSent = 0;
        size_t flushAcksReceived = 0;
        bool IsOpen() const { return !closedAt.has_value(); }
    };

    explicit RelayPeer(Clock& clock);
    ~RelayPeer();
    RelayPeer(const RelayPeer&) = delete;
    RelayPeer& operator=(const RelayPeer&) = delete;

    bool IsValid() const { return m_listenFd != -1; }
    uint16_t Port() const { return m_port; }
    // 127.0.0.1 and Port().
    NetAddress Address() const;

    // Waits up to timeoutMs (0: not at all) for anything, then accepts what
    // is pending and reads every open connection, reacting to each frame;
    // returns how many connections and frames were seen.
    int Poll(int timeoutMs);

    size_t ConnectionCount() const { return m_links.size(); }
    const Connection& GetConnection(size_t index) const { return m_links[index]->record; }
    Connection& GetConnection(size_t index) { return m_links[index]->record; }

    // FRAME_PROXY_CONNECTED: the connection is paired. False when closed.
    bool Pair(size_t index);
    bool SendMessage(size_t index, std::span<const uint8_t> message);
    // A FRAME_DATAGRAMS frame, followed by FRAME_FLUSH when flush is set.
    bool SendDatagrams(size_t index, std::span<const uint8_t> payloads, bool flush = true);
    // Any frame, as given.
    bool SendFrame(size_t index, uint8_t type, std::span<const uint8_t> body = {});
    void Close(size_t index);
    // Off: FRAME_FLUSH is only recorded, so the other side's next batch waits.
    void SetAnswerFlush(bool on) { m_answerFlush = on; }

    // The header and the body of one frame.
    static Bytes FrameBytes(uint8_t type, std::span<const uint8_t> body = {});

private:
    struct Link {
        int fd = -1;
        Bytes inbound;
        Connection record;
    };

    void AcceptPending();
    // Reads what is there; false once the stream has ended.
    bool ReadLink(Link& link);
    void TakeFrames(Link& link);
    void OnFrame(Link& link, Frame frame);
    bool Write(Link& link, const Bytes& bytes);
    void CloseLink(Link& link, bool byUs);

    Clock& m_clock;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    bool m_answerFlush = true;
    std::vector<std::unique_ptr<Link>> m_links;
};

}  // namespace vyra::test
