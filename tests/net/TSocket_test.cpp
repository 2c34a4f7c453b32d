/*
 * Checks a framed TCP socket against real peers on loopback. The socket works in turns: a test
 * queues frames or lets the peer write, then calls Process() until the expected effect shows,
 * while timeouts and rate windows depend on a manual clock that moves only when advanced. A
 * recording subclass turns the socket's callbacks into lists of headers, bodies, connect results
 * and close reasons, which the tests compare with expected values. Small helpers build the exact
 * wire bytes, both for what is sent and for what the peer must see.
 */
#include "net/TSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "peers/LoopbackTcpPeer.h"
#include "platform/ManualClock.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::LoopbackListener;
using testing::LoopbackTcpPeer;

// Host byte order: 127 sits in the top byte, and the address is expected to print as 127.0.0.1.
constexpr uint32_t kLoopback = 0x7f000001;

// Frames as the wire carries them: type, 4-byte big-endian length, body.
Bytes FrameBytes(uint8_t type, const Bytes& body) {
    const auto n = static_cast<uint32_t>(body.size());
    // Shifting makes the byte order independent of the host: a body of 600 bytes (0x258) gives 00
    // 00 02 58. The casts keep the low eight bits of each shift, and without them the braces would
    // hold an ill-formed narrowing conversion.
    Bytes out{type, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// The socket is handed whole frames, header included, so the buffer is built from the wire form
// and not from the bare body.
ByteBuffer FrameBuffer(uint8_t type, const Bytes& body) {
    const Bytes bytes = FrameBytes(type, body);
    return ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Records what the socket reports; reads the bodies of hello, message and
// datagram frames.
class TestSocket : public TSocket {
public:
    explicit TestSocket(Clock& clock) : TSocket(clock) {}

    struct Body {
        uint8_t type;
        Bytes bytes;
        bool operator==(const Body&) const = default;
    };
    // One entry per OnFrameHeader call, while bodies gets one per OnFrameBody call. A frame
    // without a body therefore shows up here alone.
    std::vector<uint8_t> headers;
    std::vector<Body> bodies;
    // One entry per OnConnect call: 0 for success, an errno for a refused connect, -1 for one that
    // timed out.
    std::vector<int> connects;
    std::vector<int> closes;
    int accepts = 0;
    // Raw stream bytes, frame headers included: a message with a one-byte body adds 6.
    long bytesReceived = 0;
    long bytesSent = 0;
    // Target for the next incoming connection. While it is null, OnAccept only counts. The pointer
    // is not owned, so the target must stay alive while the listener is pumped.
    TSocket* acceptInto = nullptr;

    using TSocket::OnSend;

protected:
    void OnAccept() override {
        ++accepts;
        if (acceptInto != nullptr)
            Accept(acceptInto);
    }
    void OnConnect(int error) override { connects.push_back(error); }
    // A body is requested only for the three types listed, so any other type that gets here leaves
    // just a header entry. Flush and flush acknowledgement frames are expected not to arrive here
    // at all, because the socket deals with them itself.
    void OnFrameHeader() override {
        const FrameHeader5& header = GetCurrentHeader();
        headers.push_back(header.GetType());
        if (header.GetType() == FRAME_PROXY_HELLO || header.GetType() == FRAME_MESSAGE ||
            header.GetType() == FRAME_DATAGRAMS)
            ReadBody(header.GetValue());
    }
    void OnFrameBody() override {
        const ByteBuffer& body = GetReadBuffer();
        // Copied out, so the record does not depend on what the read buffer holds later.
        bodies.push_back(
            {GetCurrentHeader().GetType(), Bytes(body.Data(), body.Data() + body.Length())});
    }
    void OnClose(int reason) override {
        closes.push_back(reason);
        // This override replaces the base version, so the socket's own close handling runs only
        // because of this call.
        TSocket::OnClose(reason);
    }
    void OnBytesSent(int count) override { bytesSent += count; }
    void OnBytesReceived(int count) override { bytesReceived += count; }
};

// The condition is tested before each turn, so nothing is pumped if it already holds. The turn
// limit makes a stalled socket fail the test instead of hanging it.
bool PumpUntil(TSocket& socket, const std::function<bool()>& done, int turns = 3000) {
    for (int turn = 0; turn < turns && !done(); ++turn) socket.Process();
    return done();
}
void Pump(TSocket& socket, int turns) {
    for (int turn = 0; turn < turns; ++turn) socket.Process();
}

// Our socket connected to a plain peer on 127.0.0.1.
class TSocketTest : public ::testing::Test {
protected:
    // The connect is still pending when Connect() returns; a later Process() finishes it and
    // reports 0 through OnConnect. Accepting before the first pump works because the kernel
    // completes the handshake by itself once the connect has been started.
    void ConnectPair() {
        ASSERT_EQ(m_socket.Create(0), 0);
        m_socket.Connect(NetAddress(kLoopback, m_listener.Port()));
        EXPECT_TRUE(m_socket.IsConnecting());
        m_peer.Adopt(m_listener.Accept());
        ASSERT_TRUE(m_peer.IsOpen());
        ASSERT_TRUE(PumpUntil(m_socket, [&] { return !m_socket.connects.empty(); }));
        ASSERT_EQ(m_socket.connects, std::vector<int>{0});
        EXPECT_FALSE(m_socket.IsConnecting());
        EXPECT_EQ(m_socket.GetPeerAddress().ToString(),
                  "127.0.0.1:" + std::to_string(m_listener.Port()));
    }
    // Pumps our socket while the peer collects count bytes.
    Bytes PumpAndRead(size_t count) {
        Bytes got;
        // Asks for no more than is still missing, so surplus bytes stay at the peer for a later
        // check. If the bytes never come, the result is short and the caller's comparison fails.
        for (int turn = 0; turn < 5000 && got.size() < count; ++turn) {
            m_socket.Process();
            const Bytes some = m_peer.Read(count - got.size(), 1ms);
            got.insert(got.end(), some.begin(), some.end());
        }
        return got;
    }
    // The turns give the socket its chance to write, and the 50 ms of real time let anything
    // written arrive.
    bool PeerGetsNothing() {
        Pump(m_socket, 20);
        return !m_peer.Readable(50ms);
    }

    // Must be declared before m_socket, which is constructed from it and is destroyed first.
    ManualClock m_clock;
    LoopbackListener m_listener;
    LoopbackTcpPeer m_peer;
    TestSocket m_socket{m_clock};
};

TEST_F(TSocketTest, OutOfBandFramesLeaveAsOneBatchThenWaitForTheFlushAck) {
    ConnectPair();
    const Bytes a(100, 0x11), b(200, 0x22), c(300, 0x33);
    m_socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, a));
    m_socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, b));
    m_socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, c));

    // The three frames lose their own headers. Their bodies follow each other under one header
    // with the summed length, 100 + 200 + 300 = 600 = 0x258, and an empty flush frame of type 0x05
    // ends the batch.
    const Bytes batch =
        Concat({{0x04, 0x00, 0x00, 0x02, 0x58}, a, b, c, {0x05, 0x00, 0x00, 0x00, 0x00}});
    EXPECT_EQ(PumpAndRead(batch.size()), batch);
    EXPECT_TRUE(m_socket.IsWaitingForAck());

    // A datagram queued before the acknowledgement waits, even past it,
    // until a later send starts a flush.
    const Bytes d(7, 0x44), e(9, 0x55);
    m_socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, d));
    EXPECT_TRUE(PeerGetsNothing());
    // An empty frame of type 0x06 is the acknowledgement. It ends the wait but does not itself
    // start the next flush, so d stays queued.
    ASSERT_TRUE(m_peer.Write({0x06, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(PumpUntil(m_socket, [&] { return !m_socket.IsWaitingForAck(); }));
    EXPECT_TRUE(PeerGetsNothing());
    EXPECT_EQ(m_socket.GetQueuedOobCount(), 1u);

    m_socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, e));
    // Sending e starts the flush, and d goes first in the same batch: 7 + 9 = 16 = 0x10.
    const Bytes next = Concat({{0x04, 0x00, 0x00, 0x00, 0x10}, d, e, {0x05, 0, 0, 0, 0}});
    EXPECT_EQ(PumpAndRead(next.size()), next);
    // The acknowledgement was consumed by the socket itself.
    EXPECT_TRUE(m_socket.headers.empty());
}

TEST_F(TSocketTest, FlushIsAnsweredWithAckWhenNothingElseIsQueued) {
    ConnectPair();
    // With nothing queued beforehand, the five bytes read below can only be the answer to the
    // flush.
    EXPECT_FALSE(m_socket.IsSendPending());
    ASSERT_TRUE(m_peer.Write({0x05, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(PumpAndRead(5), (Bytes{0x06, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(m_socket.headers.empty());
    EXPECT_TRUE(m_socket.IsValid());
}

TEST_F(TSocketTest, QueuedFramesDrainBeforeTheBatchIsBuilt) {
    ConnectPair();
    const Bytes big(16 * 1024 * 1024, 0x6d);  // more than the socket buffers hold
    const Bytes datagram(40, 0x64);
    m_socket.Send(FrameBuffer(FRAME_MESSAGE, big));
    m_socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, datagram));
    // The peer reads nothing yet, so the kernel buffers fill and the rest of the big frame stays
    // queued. Until it is gone, the datagram must not be batched and no flush may go out.
    Pump(m_socket, 20);
    EXPECT_EQ(m_socket.GetQueuedFrameCount(), 1u);
    EXPECT_FALSE(m_socket.IsWaitingForAck());
    EXPECT_EQ(m_socket.GetQueuedOobCount(), 1u);

    // A batch of one looks like the original frame, since the summed length is simply 40.
    const Bytes expected = Concat({FrameBytes(FRAME_MESSAGE, big),
                                   FrameBytes(FRAME_DATAGRAMS, datagram),
                                   {0x05, 0, 0, 0, 0}});
    EXPECT_EQ(PumpAndRead(expected.size()), expected);
    // Counts everything on the wire: 16777216 + 5 for the message, 40 + 5 for the datagram and 5
    // for the flush, 16777271 in all.
    EXPECT_EQ(m_socket.bytesSent, static_cast<long>(expected.size()));
}

TEST_F(TSocketTest, HeaderAndBodyArrivingOneByteAtATime) {
    ConnectPair();
    const Bytes frame = FrameBytes(FRAME_MESSAGE, {'a', 'b', 'c'});
    // Each byte is pumped through before the next is written, so the parser must keep its state
    // between reads. The header callback comes with the fifth byte (i = 4), and reading stays in
    // progress until the eighth and last byte completes the body.
    for (size_t i = 0; i < frame.size(); ++i) {
        ASSERT_TRUE(m_peer.Write({frame[i]}));
        ASSERT_TRUE(PumpUntil(m_socket, [&] { return m_socket.bytesReceived == long(i + 1); }));
        EXPECT_EQ(m_socket.headers.size(), i >= 4 ? 1u : 0u) << "after byte " << i + 1;
        EXPECT_EQ(m_socket.IsReading(), i + 1 < frame.size());
    }
    EXPECT_EQ(m_socket.bodies, (std::vector<TestSocket::Body>{{FRAME_MESSAGE, {'a', 'b', 'c'}}}));
}

TEST_F(TSocketTest, LengthOverTheCapClosesBeforeAnythingIsAllocated) {
    ConnectPair();
    // The length field is the largest 32-bit value. The socket must close on the header alone:
    // since OnFrameHeader is not called, ReadBody is never asked for a buffer of that size.
    ASSERT_TRUE(m_peer.Write({0x03, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(PumpUntil(m_socket, [&] { return !m_socket.IsValid(); }));
    EXPECT_EQ(m_socket.closes, std::vector<int>{TSocket::kCloseReceiveError});
    EXPECT_TRUE(m_socket.headers.empty());
    EXPECT_EQ(m_socket.Process(), -1);
}

TEST_F(TSocketTest, FramesOverTheirCapCloseTheSocket) {
    // The cap depends on the type and is tested against the length field, so five header bytes
    // settle each case. The two MESSAGE rows show that the cap itself is allowed: 0x00100000
    // passes and 0x00100001 closes.
    const struct {
        Bytes header;
        bool closes;
    } cases[] = {
        {{FRAME_MESSAGE, 0x00, 0x10, 0x00, 0x01}, true},      // 1 MiB + 1
        {{FRAME_MESSAGE, 0x00, 0x10, 0x00, 0x00}, false},     // 1 MiB
        {{FRAME_DATAGRAMS, 0x00, 0x01, 0x00, 0x01}, true},    // 64 KiB + 1
        {{FRAME_PROXY_HELLO, 0x00, 0x00, 0x01, 0x15}, true},  // 277
        {{FRAME_FLUSH, 0x00, 0x00, 0x00, 0x01}, true},
        {{FRAME_FLUSH_ACK, 0x00, 0x00, 0x00, 0x01}, true},
        {{FRAME_PROXY_CONNECTED, 0x00, 0x00, 0x00, 0x02}, true},
        {{2, 0x00, 0x00, 0x00, 0x01}, true},
        {{FRAME_PROXY_CONNECTED, 0x00, 0x00, 0x00, 0x00}, false},
    };
    for (const auto& c : cases) {
        TestSocket socket(m_clock);  // no descriptor: fed directly
        socket.Feed(c.header.data(), c.header.size());
        // A refused header closes the socket and is not reported. An accepted one is reported at
        // once, even though no body byte has followed.
        EXPECT_EQ(socket.closes.size(), c.closes ? 1u : 0u) << int(c.header[0]);
        EXPECT_EQ(socket.headers.size(), c.closes ? 0u : 1u);
    }
}

TEST_F(TSocketTest, ConnectStillPendingAfterSixWholeSecondsFails) {
    // A listener with a full accept queue drops further SYNs, so our
    // connect stays pending on loopback.
    LoopbackListener full(0);
    // Never accepted, so it keeps occupying the queue. The test waits until it is really pending;
    // otherwise the connect under test might still get in.
    LoopbackTcpPeer first;
    ASSERT_TRUE(first.Connect(full.Port()));
    ASSERT_TRUE(full.WaitPending(1s));

    m_clock.Advance(500ms);  // start half-way through a second
    ASSERT_EQ(m_socket.Create(0), 0);
    m_socket.Connect(NetAddress(kLoopback, full.Port()));
    Pump(m_socket, 20);
    ASSERT_TRUE(m_socket.IsConnecting());

    m_clock.Advance(5499ms);  // 5.999 s: the whole-second difference is 5
    EXPECT_GE(m_socket.Process(), 0);
    EXPECT_TRUE(m_socket.connects.empty());
    m_clock.Advance(1ms);  // whole seconds differ by 6, after 5.5 s
    EXPECT_EQ(m_socket.Process(), -1);
    // A timeout reaches OnConnect as -1, unlike a refusal, which brings its errno.
    EXPECT_EQ(m_socket.connects, std::vector<int>{-1});
    EXPECT_FALSE(m_socket.IsValid());
    EXPECT_FALSE(m_socket.IsConnecting());
}

TEST_F(TSocketTest, RefusedConnectIsReportedWithItsErrno) {
    uint16_t port;
    {
        LoopbackListener gone;  // a port nobody listens on once it closes
        port = gone.Port();
    }
    ASSERT_EQ(m_socket.Create(0), 0);
    m_socket.Connect(NetAddress(kLoopback, port));
    ASSERT_TRUE(PumpUntil(m_socket, [&] { return !m_socket.connects.empty(); }));
    EXPECT_EQ(m_socket.connects, std::vector<int>{ECONNREFUSED});
    EXPECT_FALSE(m_socket.IsValid());
}

TEST_F(TSocketTest, PeerResetDuringSendClosesTheSocket) {
    ConnectPair();
    // More than the peer, which does not read, lets through in 20 turns, so the reset is meant to
    // hit a send in progress.
    m_socket.Send(FrameBuffer(FRAME_MESSAGE, Bytes(4 * 1024 * 1024, 0x72)));
    Pump(m_socket, 20);
    m_peer.Reset();
    ASSERT_TRUE(PumpUntil(m_socket, [&] { return !m_socket.IsValid(); }));
    // The close is reported exactly once. Either reason will do, because the reset may be noticed
    // while sending or while receiving.
    ASSERT_EQ(m_socket.closes.size(), 1u);
    EXPECT_TRUE(m_socket.closes[0] == TSocket::kCloseEndOfStream ||
                m_socket.closes[0] == TSocket::kCloseReceiveError);
}

TEST_F(TSocketTest, SendAfterResetDoesNotRaiseSigpipe) {
    ConnectPair();
    m_peer.Reset();
    // Waits until the reset has reached the socket. poll reports errors and hang-ups even when
    // only POLLIN is requested.
    pollfd entry{m_socket.GetDescriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    // Take the reset error away, so the send meets a dead stream (EPIPE).
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(m_socket.GetDescriptor(), SOL_SOCKET, SO_ERROR, &error, &length);
    // By default SIGPIPE ends the whole process, so merely getting -1 back shows that the signal
    // was not raised. OnSend is called directly so that no Process() turn can notice the reset
    // first.
    EXPECT_EQ(m_socket.OnSend(FrameBuffer(FRAME_MESSAGE, {1, 2, 3}), true), -1);
    EXPECT_EQ(m_socket.closes, std::vector<int>{TSocket::kCloseEndOfStream});
    EXPECT_FALSE(m_socket.IsValid());
}

TEST_F(TSocketTest, ListenerAcceptsIntoAnotherSocket) {
    TestSocket listener(m_clock);
    TestSocket accepted(m_clock);
    listener.acceptInto = &accepted;
    ASSERT_EQ(listener.Create(0), 0);
    ASSERT_EQ(listener.Listen(), 0);
    EXPECT_TRUE(listener.IsListening());

    LoopbackTcpPeer client;
    ASSERT_TRUE(client.Connect(listener.GetLocalPort()));
    ASSERT_TRUE(PumpUntil(listener, [&] { return accepted.IsValid(); }));
    EXPECT_EQ(listener.accepts, 1);
    EXPECT_EQ(accepted.GetPeerAddress().ToString(),
              "127.0.0.1:" + std::to_string(client.LocalPort()));

    // A body of 23 bytes. The three frames go out in one write, so the receiver has to split them;
    // the empty middle one adds a header entry but no body, which gives three headers and two
    // bodies.
    const Bytes hello = Concat({Bytes(20, 0x4b), {'t', 'o', 'k'}});
    ASSERT_TRUE(client.Write(
        Concat({FrameBytes(FRAME_PROXY_HELLO, hello), FrameBytes(FRAME_PROXY_CONNECTED, {}),
                FrameBytes(FRAME_MESSAGE, {'m'})})));
    ASSERT_TRUE(PumpUntil(accepted, [&] { return accepted.bodies.size() == 2; }));
    EXPECT_EQ(accepted.headers,
              (std::vector<uint8_t>{FRAME_PROXY_HELLO, FRAME_PROXY_CONNECTED, FRAME_MESSAGE}));
    EXPECT_EQ(accepted.bodies,
              (std::vector<TestSocket::Body>{{FRAME_PROXY_HELLO, hello}, {FRAME_MESSAGE, {'m'}}}));

    // An orderly close by the peer ends in the end-of-stream reason.
    client.Close();
    ASSERT_TRUE(PumpUntil(accepted, [&] { return !accepted.IsValid(); }));
    EXPECT_EQ(accepted.closes, std::vector<int>{TSocket::kCloseEndOfStream});
}

TEST_F(TSocketTest, OutOfBandQueueKeepsTheNewestTenKilobytes) {
    TestSocket socket(m_clock);
    // Each frame counts with its 5 header bytes, 2044 + 5 = 2049. The fifth brings the total over
    // 10240, so one frame is dropped and 8196 bytes remain.
    for (int i = 0; i < 5; ++i)  // 5 x 2049 = 10245 bytes
        socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, Bytes(2044, uint8_t(i))));
    EXPECT_EQ(socket.GetQueuedOobCount(), 4u);
    EXPECT_EQ(socket.GetOobTotal(), 4u * 2049);
    EXPECT_TRUE(socket.IsSendPending());

    // A frame that alone exceeds the limit ends up dropped together with the ones queued before
    // it, leaving the queue empty.
    socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, Bytes(10236, 9)));  // 10241 alone
    EXPECT_EQ(socket.GetQueuedOobCount(), 0u);
    EXPECT_EQ(socket.GetOobTotal(), 0u);
    socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, Bytes(10235, 9)));  // exactly 10240
    EXPECT_EQ(socket.GetQueuedOobCount(), 1u);
}

TEST_F(TSocketTest, RateLimitStopsReadingUntilTheWindowRestarts) {
    ConnectPair();
    // The limit applies per window of about a second, so the window has to start at a known clock
    // value for the steps below to hold.
    m_socket.SetRateLimit(10240);
    m_socket.Reset();                                                // a window that starts now
    const Bytes first = FrameBytes(FRAME_MESSAGE, Bytes(11995, 1));  // 12000 bytes
    ASSERT_TRUE(m_peer.Write(first));
    // One recv takes all 12000 bytes, more than the window allows: a single
    // read is never cut down to the allowance.
    ASSERT_TRUE(PumpUntil(m_socket, [&] { return m_socket.bytesReceived == 12000; }));

    ASSERT_TRUE(m_peer.Write(FrameBytes(FRAME_MESSAGE, {7})));
    m_clock.Advance(500ms);
    // At 500 ms the window is still overdrawn, so the second message stays unread in the kernel.
    Pump(m_socket, 20);
    EXPECT_EQ(m_socket.bytesReceived, 12000);
    m_clock.Advance(501ms);  // 1001 ms: still over, but the window restarts
    // This turn only restarts the window and reads nothing; the 5 + 1 bytes waiting come in a
    // later turn, making 12006.
    m_socket.Process();
    EXPECT_EQ(m_socket.bytesReceived, 12000);
    ASSERT_TRUE(PumpUntil(m_socket, [&] { return m_socket.bodies.size() == 2; }));
    EXPECT_EQ(m_socket.bytesReceived, 12006);
}

TEST_F(TSocketTest, CloseEmptiesQueuesAndTheSocketCanBeCreatedAgain) {
    ConnectPair();
    m_socket.Send(FrameBuffer(FRAME_MESSAGE, {1}));
    m_socket.SendOob(FrameBuffer(FRAME_DATAGRAMS, {2}));
    m_socket.Close();
    EXPECT_FALSE(m_socket.IsValid());
    EXPECT_EQ(m_socket.GetQueuedFrameCount(), 0u);
    EXPECT_EQ(m_socket.GetQueuedOobCount(), 0u);
    EXPECT_FALSE(m_socket.IsSendPending());
    EXPECT_EQ(m_socket.Process(), -1);
    // Closing is not final: Create() gives the same object a new descriptor.
    EXPECT_EQ(m_socket.Create(0), 0);
    EXPECT_TRUE(m_socket.IsValid());
}

}  // namespace
}  // namespace vyra
