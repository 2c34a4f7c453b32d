/*
 * Drives a ListeningSocket over real loopback TCP connections while a ManualClock supplies its
 * time. The fixture owns one relay on a free port; its helpers connect peers, send hello frames
 * and tick the relay until the expected bytes or an end of stream arrive. The relay moves nothing
 * unless it is ticked, so each wait on a peer has to be mixed with turns. The tests without the
 * fixture build their own relays to cover a taken port and the router search, whose answers come
 * from a worker thread.
 */
#include "net/ListeningSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/CameraStatusTable.h"
#include "net/ProxyRelayPair.h"
#include "net/RouterMapper.h"
#include "peers/LoopbackTcpPeer.h"
#include "platform/ManualClock.h"
#include "support/TurnUntil.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::LoopbackTcpPeer;

// A type byte, the body's length as four big-endian bytes, then the body. The length leaves out
// the five header bytes: a body of 300 gives 00 00 01 2c and a frame of 305 bytes.
Bytes Frame(uint8_t type, const Bytes& body) {
    const uint32_t length = static_cast<uint32_t>(body.size());
    Bytes frame = {type, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                   static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// The token has no terminator or length of its own; it runs to the end of the frame. With
// "token-1" the body is 20 + 7 = 27 bytes.
Bytes Hello(const std::array<uint8_t, 20>& key, const std::string& token) {
    Bytes body(key.begin(), key.end());
    body.insert(body.end(), token.begin(), token.end());
    return Frame(0, body);
}

// A frame of type 1 with an empty body, which is why the tests wait for exactly 5 bytes.
const Bytes kConnected = {1, 0, 0, 0, 0};

class ListeningSocketTest : public ::testing::Test {
protected:
    // Port 0 has the system pick a free port, so tests must ask GetPort() for the real one. With
    // the router off, the relay listens as soon as it is built.
    ListeningSocketTest() {
        ListeningSocket::Options options;
        options.autoConfigRouter = false;
        options.port = 0;
        m_relay = std::make_unique<ListeningSocket>(options, m_clock);
    }

    // One relay turn; the clock moves 1 ms so the legs' rate budget (which
    // grows with time) lets bytes through.
    void Turn() {
        m_clock.Advance(1ms);
        m_relay->Tick();
    }
    // Ticks the relay until count bytes came to peer, the peer's stream
    // ended, or the turns ran out.
    Bytes Receive(LoopbackTcpPeer& peer, size_t count) {
        Bytes got;
        for (int turn = 0; turn < 2000 && got.size() < count; ++turn) {
            Turn();
            // Nothing yet is no failure: the relay may need more turns to carry the bytes across.
            if (!peer.Readable(1ms))
                continue;
            const Bytes more = peer.Read(count - got.size(), 1ms);
            // A stream that is readable but yields no bytes has reached its end.
            if (more.empty())
                break;
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }
    // Whether the relay ended peer's stream within the turns.
    bool Closed(LoopbackTcpPeer& peer) {
        for (int turn = 0; turn < 2000; ++turn) {
            Turn();
            // Bytes still queued before the end are read and dropped, one per turn, so a peer with
            // unread data needs that many more turns.
            if (peer.Readable(1ms) && peer.Read(1, 1ms).empty())
                return true;
        }
        return false;
    }
    // Ticks without moving the clock, unlike Turn(). The timeout tests rely on this to stand
    // exactly on a limit.
    void Turns(int count) {
        for (int i = 0; i < count; ++i) m_relay->Tick();
    }
    std::unique_ptr<LoopbackTcpPeer> Connect() {
        auto peer = std::make_unique<LoopbackTcpPeer>();
        EXPECT_TRUE(peer->Connect(m_relay->GetPort()));
        // Gives the relay turns to accept the connection before the test writes or counts waiting
        // clients.
        Turns(20);
        return peer;
    }
    // Two peers paired by the same token.
    void Pair(std::unique_ptr<LoopbackTcpPeer>& a, std::unique_ptr<LoopbackTcpPeer>& b) {
        // The first hello leaves a waiting and the second, with the same token, makes the pair;
        // both sides then get the connected frame. The turns between the writes keep that order.
        a = Connect();
        b = Connect();
        ASSERT_TRUE(a->Write(Hello(m_relay->GetKey(), "token-1")));
        Turns(20);
        ASSERT_TRUE(b->Write(Hello(m_relay->GetKey(), "token-1")));
        ASSERT_EQ(Receive(*b, 5), kConnected);
        ASSERT_EQ(Receive(*a, 5), kConnected);
        ASSERT_EQ(m_relay->GetPairCount(), 1);
    }

    // Declared before the relay, which holds on to it, so that it is destroyed after it.
    ManualClock m_clock;
    std::unique_ptr<ListeningSocket> m_relay;
};

TEST_F(ListeningSocketTest, PairsByTokenAndRelaysByteForByte) {
    ASSERT_TRUE(m_relay->IsListening());
    EXPECT_EQ(CameraStatusTable::GetPublicProxyStatus(),
              "Listening on port " + std::to_string(m_relay->GetPort()));
    std::unique_ptr<LoopbackTcpPeer> a, b;
    Pair(a, b);

    const Bytes message = Frame(3, {0x70, 1, 2, 3, 0xff});
    ASSERT_TRUE(a->Write(message));
    EXPECT_EQ(Receive(*b, message.size()), message);
    // A body above 255 bytes makes the frame's length use its second byte.
    const Bytes reply = Frame(3, Bytes(300, 0x5a));
    ASSERT_TRUE(b->Write(reply));
    EXPECT_EQ(Receive(*a, reply.size()), reply);

    // A third client is refused while the pair exists.
    auto third = Connect();
    EXPECT_TRUE(Closed(*third));
    EXPECT_EQ(m_relay->GetPairCount(), 1);

    // One leg going drops the other.
    a->Close();
    EXPECT_TRUE(Closed(*b));
    EXPECT_EQ(m_relay->GetPairCount(), 0);
}

TEST_F(ListeningSocketTest, WrongKeyClosesOnlyThatClient) {
    auto waiting = Connect();
    ASSERT_TRUE(waiting->Write(Hello(m_relay->GetKey(), "shared")));
    auto intruder = Connect();
    std::array<uint8_t, 20> wrong = m_relay->GetKey();
    // One flipped bit in the last byte: a comparison that stopped short of 20 bytes would let this
    // client in.
    wrong[19] ^= 1;
    ASSERT_TRUE(intruder->Write(Hello(wrong, "shared")));
    EXPECT_TRUE(Closed(*intruder));
    EXPECT_EQ(m_relay->GetPairCount(), 0);
    // The refused client used the waiting client's token, so this shows that it neither paired
    // with it nor took its place.
    EXPECT_EQ(m_relay->GetWaitingCount(), 1u);

    auto partner = Connect();
    ASSERT_TRUE(partner->Write(Hello(m_relay->GetKey(), "shared")));
    EXPECT_EQ(Receive(*partner, 5), kConnected);
    EXPECT_EQ(Receive(*waiting, 5), kConnected);
}

TEST_F(ListeningSocketTest, UnpairedClientIsDroppedAfterTenSeconds) {
    // One client sends no hello and the other has no partner; the same limit ends both.
    auto silent = Connect();
    auto other = Connect();
    ASSERT_TRUE(other->Write(Hello(m_relay->GetKey(), "alone")));
    Turns(20);
    m_clock.Advance(10s);
    // Turns() leaves the clock alone, so exactly 10 s have passed here and both clients stay. At
    // 11 s they go.
    Turns(5);
    EXPECT_EQ(m_relay->GetWaitingCount(), 2u);
    m_clock.Advance(1s);
    EXPECT_TRUE(Closed(*silent));
    EXPECT_TRUE(Closed(*other));
    EXPECT_EQ(m_relay->GetWaitingCount(), 0u);
}

TEST_F(ListeningSocketTest, PairEndsAfterThreeHundredSeconds) {
    // Puts the clock in the middle of a second before the pair is made, so its age isn't counted
    // from a whole second.
    m_clock.Advance(500ms);
    std::unique_ptr<LoopbackTcpPeer> a, b;
    Pair(a, b);
    m_clock.Advance(300s);
    Turns(5);
    EXPECT_EQ(m_relay->GetPairCount(), 1);
    m_clock.Advance(1s);
    EXPECT_TRUE(Closed(*a));
    EXPECT_TRUE(Closed(*b));
    EXPECT_EQ(m_relay->GetPairCount(), 0);
}

TEST(ListeningSocketSetupTest, TakenPortGivesBindingError) {
    ManualClock clock;
    ListeningSocket::Options options;
    options.autoConfigRouter = false;
    options.port = 0;
    ListeningSocket first(options, clock);
    ASSERT_TRUE(first.IsListening());
    // Asks for the very port the first relay still holds. A fixed port has no fallback, so the
    // second relay reports the error and doesn't listen.
    options.port = first.GetPort();
    ListeningSocket second(options, clock);
    EXPECT_FALSE(second.IsListening());
    EXPECT_EQ(CameraStatusTable::GetPublicProxyStatus(),
              "ERROR binding to port " + std::to_string(first.GetPort()));
}

// Turns until the relay's port search ended.
void FinishPortSearch(ListeningSocket& relay) {
    EXPECT_TRUE(test::TurnUntil([&] { return !relay.IsFindingPort(); }, [&] { relay.Tick(); }));
}

TEST(ListeningSocketSetupTest, RouterSearchAndRenewal) {
    struct Case {
        const char* name;
        std::vector<int> results;  // per mapping request, in order
        bool listening;
        size_t requests;
    };
    const Case cases[] = {
        {"mapped at once", {0}, true, 1},
        {"taken, then mapped", {3, 3, 0}, true, 3},
        {"double NAT stops", {3, 2}, false, 2},
        {"no router stops", {33}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        // Written on the router worker, read once its answer was taken.
        std::vector<int> asked;
        std::atomic<size_t> answers{0};
        ListeningSocket::Options options;
        options.router = [&](int port) {
            asked.push_back(port);
            // Counted after the push, so a test that has seen the new count may read asked without
            // a lock.
            ++answers;
            // Requests beyond the scripted results get 0, mapped. The renewal is such a request:
            // in the first case it is the second one.
            return asked.size() <= c.results.size() ? c.results[asked.size() - 1] : 0;
        };
        options.onRouterAnswer = [] {};
        ListeningSocket relay(options, clock);
        FinishPortSearch(relay);
        EXPECT_EQ(relay.IsListening(), c.listening);
        ASSERT_EQ(asked.size(), c.requests);
        // The search moves upwards and doesn't ask for a port twice.
        for (size_t i = 1; i < asked.size(); ++i) EXPECT_GT(asked[i], asked[i - 1]);
        if (!c.listening)
            continue;
        EXPECT_EQ(relay.GetPort(), asked.back());
        clock.Advance(3590s);
        relay.Tick();
        EXPECT_EQ(answers.load(), c.requests);
        clock.Advance(1s);
        relay.Tick();
        // The worker runs in real time while the manual clock stands still, so the wait is bounded
        // by turns rather than by clock time.
        for (int turn = 0; turn < 100000 && answers.load() == c.requests; ++turn) relay.Tick();
        ASSERT_EQ(answers.load(), c.requests + 1);
        EXPECT_EQ(asked.back(), relay.GetPort());
        EXPECT_TRUE(relay.IsListening());
    }
}

// The router answers when the test lets it; the relay's turns go on
// meanwhile, and it listens once its port is mapped.
TEST(ListeningSocketSetupTest, ARouterSearchRunsOffTheTurn) {
    // A counter of permits: each answer uses one up. The router function holds the shared pointer
    // as well, so the gate lives as long as the worker may use it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int open = 0;  // answers allowed
    };
    auto gate = std::make_shared<Gate>();
    auto release = [&] {
        std::lock_guard lock(gate->mutex);
        ++gate->open;
        gate->changed.notify_all();
    };
    ManualClock clock;
    std::atomic<int> wakes{0};
    ListeningSocket::Options options;
    options.router = [gate](int) {
        std::unique_lock lock(gate->mutex);
        // The predicate is checked before sleeping, so a release that comes ahead of the wait
        // isn't lost.
        gate->changed.wait(lock, [&] { return gate->open > 0; });
        --gate->open;
        return RouterMapper::kMapped;
    };
    options.onRouterAnswer = [&wakes] { ++wakes; };
    ListeningSocket relay(options, clock);
    EXPECT_TRUE(relay.IsFindingPort());
    // The worker is blocked in the gate, yet each turn returns, and with 0, for nothing done.
    for (int turn = 0; turn < 20; ++turn) EXPECT_EQ(0, relay.Tick());
    EXPECT_FALSE(relay.IsListening());
    release();
    FinishPortSearch(relay);
    EXPECT_TRUE(relay.IsListening());
    EXPECT_EQ(1, wakes.load()) << "the answer wakes the turn";
    LoopbackTcpPeer client;
    EXPECT_TRUE(client.Connect(relay.GetPort()));
}

}  // namespace
}  // namespace vyra
