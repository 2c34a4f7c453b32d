/*
 * Drives a ClientProxySocket against a hand-written relay over loopback TCP and, in the last two
 * tests, by feeding bytes straight into its reader. The fixture connects, reads the 41-byte hello
 * and lets the relay answer with a connected frame; tests then compare exact wire bytes in one
 * direction and the recorded owner calls in the other. Socket and relay share one thread, so the
 * helpers call Process in a loop and interleave the relay's reads with it. The delayed close
 * follows a manual clock, while waits on the relay take real time.
 */
#include "net/ClientProxySocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/NetAddress.h"
#include "core/ProxyEntry.h"
#include "net/RelayOwner.h"
#include "peers/LoopbackTcpPeer.h"
#include "platform/ManualClock.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::LoopbackListener;
using testing::LoopbackTcpPeer;

constexpr uint32_t kLoopback = 0x7f000001;

// The relay's side of the stream, written out by hand: type byte, 4-byte
// big-endian body length, body.
Bytes Frame(uint8_t type, const Bytes& body = {}) {
    const auto n = static_cast<uint32_t>(body.size());
    // Each cast keeps the low eight bits of the shifted length: a body of 3000 bytes gives 00 00
    // 0B B8.
    Bytes out{type, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
ByteBuffer Buffer(const Bytes& bytes) {
    return ByteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}
Bytes ToBytes(const ByteBuffer& buffer) {
    return Bytes(buffer.Data(), buffer.Data() + buffer.Length());
}

// Frames without a body, hence four zero length bytes. Type 1 reports the pairing, type 5 ends a
// datagram batch and type 6 acknowledges that flush.
const Bytes kConnected = {1, 0, 0, 0, 0};
const Bytes kFlush = {5, 0, 0, 0, 0};
const Bytes kFlushAck = {6, 0, 0, 0, 0};

struct Event {
    enum Kind { kAccept, kMessage, kDatagram, kClosing } kind;
    Bytes bytes;
    // Holds 1 or 0 for the result of an accept and the reason of a closing; it stays 0 for the
    // kinds that carry bytes.
    int value = 0;
    // Compares kind, bytes and value, so comparing two event vectors checks order, content and
    // number of calls at once.
    bool operator==(const Event&) const = default;
};
// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison. kNames is
// indexed by kind and must keep the order of the enum. Payloads show as sizes only, so events that
// differ just in content print alike.
void PrintTo(const Event& e, std::ostream* os) {
    static const char* const kNames[] = {"Accept", "Message", "Datagram", "Closing"};
    *os << kNames[e.kind] << "(" << e.value << ", " << e.bytes.size() << " bytes)";
}
Event Accept() {
    return {Event::kAccept, {}, 1};
}
Event Message(const Bytes& b) {
    return {Event::kMessage, b, 0};
}
Event Datagram(const Bytes& b) {
    return {Event::kDatagram, b, 0};
}
Event Closing(int reason) {
    return {Event::kClosing, {}, reason};
}

// Records every owner call in order; a hook may act from inside a call.
class RecordingOwner : public RelayOwner {
public:
    std::vector<Event> events;
    std::function<void()> onEvent;

    void OnAccept(bool ok) override { Record({Event::kAccept, {}, ok ? 1 : 0}); }
    void OnMessage(const ByteBuffer& m) override { Record(Message(ToBytes(m))); }
    void OnDatagram(const ByteBuffer& d) override { Record(Datagram(ToBytes(d))); }
    void OnClosing(int reason) override { Record(Closing(reason)); }

private:
    void Record(Event e) {
        // The event is stored before the hook runs, so a hook can look at events.back() to see
        // which call it is in.
        events.push_back(std::move(e));
        if (onEvent)
            onEvent();
    }
};

class ClientProxySocketTest : public ::testing::Test {
protected:
    ClientProxySocketTest() {
        // The key is 20 bytes, A0 to B3, and the token 16 bytes, 30 to 3F. No value occurs twice,
        // so swapped or shifted fields cannot compare equal.
        for (uint8_t i = 0; i < 20; ++i) m_key.push_back(uint8_t(0xA0 + i));
        for (uint8_t i = 0; i < 16; ++i) m_token.push_back(uint8_t(0x30 + i));
        m_socket.SetOwner(&m_owner);
    }

    // Connects to the relay peer and returns what the relay read first.
    Bytes ConnectAndReadHello() {
        EXPECT_EQ(m_socket.Create(0), 0);
        m_socket.Connect(ProxyEntry(NetAddress(kLoopback, m_listener.Port()), false, Buffer(m_key)),
                         Buffer(m_token));
        // The kernel completes the connection through the listen backlog, so accepting after
        // Connect works on a single thread.
        m_relay.Adopt(m_listener.Accept());
        EXPECT_TRUE(m_relay.IsOpen());
        // 5 header bytes, 20 of key and 16 of token make 41.
        return PumpAndRead(41);
    }
    // Expects an empty event list on entry, as it compares the whole list with a single accept. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    void Pair() {
        ASSERT_EQ(ConnectAndReadHello().size(), 41u);
        ASSERT_TRUE(m_relay.Write(kConnected));
        ASSERT_TRUE(PumpUntil([&] { return m_socket.IsConnected(); }));
        ASSERT_EQ(m_owner.events, std::vector<Event>{Accept()});
    }
    bool PumpUntil(const std::function<bool()>& done, int turns = 3000) {
        // The limit counts turns, not time, and nothing here sleeps between them.
        for (int turn = 0; turn < turns && !done(); ++turn) m_socket.Process();
        return done();
    }
    // Pumps our socket while the relay collects count bytes.
    Bytes PumpAndRead(size_t count) {
        Bytes got;
        for (int turn = 0; turn < 5000 && got.size() < count; ++turn) {
            m_socket.Process();
            // Asks only for the bytes still missing, so whatever follows stays in the stream for
            // the next read. If the turns run out the result is short, which callers notice by
            // comparing size or content.
            const Bytes some = m_relay.Read(count - got.size(), 1ms);
            got.insert(got.end(), some.begin(), some.end());
        }
        return got;
    }
    bool RelayGetsNothing() {
        for (int turn = 0; turn < 20; ++turn) m_socket.Process();
        // An ended stream counts as readable too, so this also returns false once the socket has
        // closed its side.
        return !m_relay.Readable(50ms);
    }

    Bytes m_key;
    Bytes m_token;
    ManualClock m_clock;
    LoopbackListener m_listener;
    LoopbackTcpPeer m_relay;
    RecordingOwner m_owner;
    ClientProxySocket m_socket{m_clock};
};

TEST_F(ClientProxySocketTest, HelloIsTypeZeroWithTheKeyThenTheToken) {
    const Bytes hello = ConnectAndReadHello();
    // The length 0x24 is 36, the 20 key bytes plus the 16 token bytes.
    EXPECT_EQ(hello, Concat({{0x00, 0x00, 0x00, 0x00, 0x24}, m_key, m_token}));
    EXPECT_TRUE(RelayGetsNothing());
    EXPECT_FALSE(m_socket.IsConnected());
    EXPECT_TRUE(m_owner.events.empty());
}

TEST_F(ClientProxySocketTest, MessagesFlowBeforeThePairingAndThePairingIsReportedOnce) {
    ASSERT_EQ(ConnectAndReadHello().size(), 41u);
    ASSERT_TRUE(m_relay.Write(
        Concat({Frame(3, {'e', 'a', 'r', 'l', 'y'}), kConnected, kConnected, Frame(3, {'l'})})));
    ASSERT_TRUE(PumpUntil([&] { return m_owner.events.size() >= 3; }));
    // The 20 extra turns also give a wrongly repeated accept time to show up before the events are
    // compared.
    EXPECT_TRUE(RelayGetsNothing());
    EXPECT_EQ(m_owner.events,
              (std::vector<Event>{Message({'e', 'a', 'r', 'l', 'y'}), Accept(), Message({'l'})}));
    EXPECT_TRUE(m_socket.IsConnected());
}

TEST_F(ClientProxySocketTest, MessagesAndDatagramsTravelBothWays) {
    Pair();
    const Bytes message(3000, 0x6d), d1(100, 0x11), d2(60, 0x22);
    m_socket.SendMessage(Buffer(message));
    m_socket.SendDatagram(Buffer(d1));
    m_socket.SendDatagram(Buffer(d2));
    // The message first, then one batch of both datagrams and its flush.
    const Bytes out = Concat(
        {{0x03, 0x00, 0x00, 0x0B, 0xB8}, message, {0x04, 0x00, 0x00, 0x00, 0xA0}, d1, d2, kFlush});
    // The batch has one length for both payloads, 100 + 60 = 160 = 0xA0, and marks no boundary
    // between them.
    EXPECT_EQ(PumpAndRead(out.size()), out);

    // The next batch waits for the relay's acknowledgement.
    const Bytes d3(7, 0x33), d4(9, 0x44);
    m_socket.SendDatagram(Buffer(d3));
    EXPECT_TRUE(RelayGetsNothing());
    ASSERT_TRUE(m_relay.Write(kFlushAck));
    // Pumping stops as soon as the acknowledgement is taken in, with d3 still queued, so d4 joins
    // it in one batch of 7 + 9 = 16 = 0x10 bytes.
    ASSERT_TRUE(PumpUntil([&] { return !m_socket.IsWaitingForAck(); }));
    m_socket.SendDatagram(Buffer(d4));
    const Bytes next = Concat({{0x04, 0x00, 0x00, 0x00, 0x10}, d3, d4, kFlush});
    EXPECT_EQ(PumpAndRead(next.size()), next);

    // Inbound: a datagram batch (payloads back to back) with its flush, which
    // our side acknowledges, then a message.
    ASSERT_TRUE(m_relay.Write(Concat({Frame(4, {1, 2, 3, 4, 5}), kFlush, Frame(3, {'h', 'i'})})));
    EXPECT_EQ(PumpAndRead(5), kFlushAck);
    ASSERT_TRUE(PumpUntil([&] { return m_owner.events.size() == 3; }));
    EXPECT_EQ(m_owner.events,
              (std::vector<Event>{Accept(), Datagram({1, 2, 3, 4, 5}), Message({'h', 'i'})}));
}

TEST_F(ClientProxySocketTest, CloseLaterClosesAtTheSixthWholeSecondWithoutTellingTheOwner) {
    Pair();
    // Stamp at x.900 s on the monotonic clock.
    const auto now = m_clock.Monotonic().time_since_epoch();
    const auto intoSecond = now - std::chrono::floor<std::chrono::seconds>(now);
    // Adding 1 s keeps the left side of % positive when the clock is already past .900: at .950
    // the advance is 950 ms, at .200 it is 700 ms.
    m_clock.Advance((900ms - intoSecond + 1s) % 1s);
    // The delay is judged by whole seconds, so a stamp at x.900 closes after 5.1 s of elapsed
    // time.
    m_socket.CloseLater();
    EXPECT_TRUE(m_socket.IsClosingLater());

    m_clock.Advance(5099ms);  // x + 5.999 s: whole seconds differ by 5
    EXPECT_GE(m_socket.Process(), 0);
    EXPECT_TRUE(m_socket.IsValid());
    m_clock.Advance(1ms);  // x + 6.000 s
    EXPECT_EQ(m_socket.Process(), -1);
    EXPECT_FALSE(m_socket.IsValid());
    EXPECT_FALSE(m_socket.IsConnected());
    EXPECT_FALSE(m_socket.IsClosingLater());
    EXPECT_EQ(m_owner.events, std::vector<Event>{Accept()});
    // Readable is true for data and for an ended stream; the empty read tells them apart.
    EXPECT_TRUE(m_relay.Readable(1s));
    EXPECT_TRUE(m_relay.Read(1, 100ms).empty());  // end of stream
}

TEST_F(ClientProxySocketTest, RelayEndingEndsTheSessionOnlyWhenItIsTheSessionsOnlyPath) {
    const struct {
        const char* name;
        bool paired;
        bool udpUp;
        bool closeLater;
        bool reset;  // the relay resets the stream instead of ending it
        std::vector<Event> events;
    } cases[] = {
        {"before pairing", false, false, false, false, {}},
        {"paired, end of stream", true, false, false, false, {Accept(), Closing(4)}},
        {"paired, reset", true, false, false, true, {Accept(), Closing(5)}},
        {"paired, UDP up", true, true, false, false, {Accept()}},
        {"paired, closing on purpose", true, false, true, false, {Accept()}},
    };
    // All cases share one socket, which also shows that it can be created and connected again
    // after each kind of ending.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_owner.events.clear();
        // Set on every pass, so that the value of the UDP case does not carry over into the next
        // one.
        m_socket.SetUdpConnected(c.udpUp);
        if (c.paired)
            Pair();
        else
            ASSERT_EQ(ConnectAndReadHello().size(), 41u);
        if (c.closeLater)
            m_socket.CloseLater();
        if (c.reset)
            m_relay.Reset();
        else
            m_relay.Close();
        // Waits for the socket to become invalid rather than for an event, because three of the
        // cases expect no closing call.
        ASSERT_TRUE(PumpUntil([&] { return !m_socket.IsValid(); }));
        EXPECT_EQ(m_owner.events, c.events);
        EXPECT_FALSE(m_socket.IsConnected());
        EXPECT_FALSE(m_socket.IsClosingLater());
    }
}

TEST_F(ClientProxySocketTest, ConnectToAClosedPortClosesSilently) {
    uint16_t port;
    {
        // The listener lives only in this scope; it yields a port number on which nobody listens
        // any more.
        LoopbackListener gone;
        port = gone.Port();
    }
    ASSERT_EQ(m_socket.Create(0), 0);
    m_socket.Connect(ProxyEntry(NetAddress(kLoopback, port), false, Buffer(m_key)),
                     Buffer(m_token));
    ASSERT_TRUE(PumpUntil([&] { return !m_socket.IsValid(); }));
    EXPECT_EQ(m_socket.Process(), -1);
    EXPECT_TRUE(m_owner.events.empty());
}

// Streams fed straight into the reader (no descriptor).
TEST(ClientProxySocketFrames, WhatTheOwnerIsTold) {
    // In the cap case the length 00 10 00 01 is 1048577, one more than 1 MiB, and the header alone
    // triggers the closing. After either refused frame the 'x' message must not arrive; the
    // unpaired case reports no closing either.
    const struct {
        const char* name;
        Bytes stream;
        std::vector<Event> events;
    } cases[] = {
        {"empty message and datagram frames are ignored",
         Concat({kConnected, Frame(3), Frame(4), Frame(3, {'z'})}),
         {Accept(), Message({'z'})}},
        {"a hello from the relay is skipped whole",
         Concat({Frame(0, Bytes(24, 0x33)), Frame(3, {'m'})}),
         {Message({'m'})}},
        {"unknown empty types are ignored",
         Concat({Frame(2), Frame(9), Frame(4, {7, 8})}),
         {Datagram({7, 8})}},
        {"a frame over its cap closes a paired relay as a receive error",
         Concat({kConnected, {3, 0x00, 0x10, 0x00, 0x01}, Frame(3, {'x'})}),
         {Accept(), Closing(5)}},
        {"a pairing report with a body is refused",
         Concat({{1, 0, 0, 0, 1, 0}, Frame(3, {'x'})}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        RecordingOwner owner;
        ClientProxySocket socket(clock);
        socket.SetOwner(&owner);
        // The owner is called from inside Feed, so the events can be compared without any pumping.
        socket.Feed(c.stream.data(), c.stream.size());
        EXPECT_EQ(owner.events, c.events);
    }
}

TEST(ClientProxySocketFrames, OwnerClosingFromACallbackStopsDelivery) {
    ManualClock clock;
    RecordingOwner owner;
    ClientProxySocket socket(clock);
    socket.SetOwner(&owner);
    // Closes the socket while Feed is still working through the stream, with the 'b' frame unread.
    // The reader therefore has to notice the close after each owner call, and a close by the owner
    // itself brings no closing event.
    owner.onEvent = [&] {
        if (owner.events.back().kind == Event::kMessage)
            socket.Close();
    };
    const Bytes stream = Concat({kConnected, Frame(3, Bytes(64, 'a')), Frame(3, {'b'})});
    socket.Feed(stream.data(), stream.size());
    EXPECT_EQ(owner.events, (std::vector<Event>{Accept(), Message(Bytes(64, 'a'))}));
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_FALSE(socket.IsReading());
}

}  // namespace
}  // namespace vyra
