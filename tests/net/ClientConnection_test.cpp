/*
 * Runs a source and a viewer session against each other over the pair's link, on a manual clock,
 * so that timeouts of a minute pass without real waiting. A test starts the pair, turns it until
 * both sides are connected, then sends messages or leaves one side idle, and compares what the
 * sessions recorded. Simulated time moves only when the clock is advanced, so every loop here
 * pairs its turns with an advance.
 */
#include "net/ClientConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "platform/ManualClock.h"
#include "support/ReliablePair.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using test::ReliablePair;

// Equal length and seed give equal bytes, because the standard fixes the output of mt19937.
ByteBuffer Pattern(uint32_t length, uint32_t seed) {
    ByteBuffer bytes(length);
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < length; ++i) bytes.Data()[i] = static_cast<uint8_t>(random());
    return bytes;
}

class ClientConnectionTest : public ::testing::Test {
protected:
    // Turns with the clock moving step each, until done or limit turns.
    bool RunUntil(const std::function<bool()>& done, int limit = 2000,
                  std::chrono::milliseconds step = 10ms) {
        // The defaults allow 2000 turns of 10 ms, 20 s of simulated time; done is asked once more
        // after the last turn.
        for (int turn = 0; turn < limit; ++turn) {
            if (done())
                return true;
            pair.Turn();
            m_clock.Advance(step);
        }
        return done();
    }
    bool Connected() {
        return pair.source.Session().IsConnected() && pair.viewer.Session().IsConnected();
    }

    // Must stay above pair, which is constructed from it.
    ManualClock m_clock;
    ReliablePair pair{m_clock};
};

TEST_F(ClientConnectionTest, HandshakeConnectsBothSides) {
    pair.Start();
    EXPECT_EQ(ClientConnection::PIERCING, pair.source.Session().GetConnectState());
    EXPECT_EQ(ClientConnection::SYN_SENT, pair.viewer.Session().GetConnectState());
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
    // Comparing with a one-element vector also proves that the result was reported exactly once.
    EXPECT_EQ(std::vector<bool>{true}, pair.source.Session().acceptResults);
    EXPECT_EQ(std::vector<bool>{true}, pair.viewer.Session().connectResults);
}

TEST_F(ClientConnectionTest, MessagesArriveWholeAndInOrderBothWays) {
    pair.Start();
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
    // The sizes straddle 1024 bytes and end at exactly 1 << 20, the longest message that is still
    // sent.
    const uint32_t sizes[] = {1, 1023, 1024, 1025, 2500, 61 * 1024 + 7, 200000, 1u << 20};
    std::vector<ByteBuffer> sent;
    for (uint32_t size : sizes) {
        sent.push_back(Pattern(size, size));
        pair.source.Session().SendMessage(sent.back());
        pair.viewer.Session().SendMessage(sent.back());
    }
    // Longer than the 1 MiB limit, and empty: never sent.
    pair.source.Session().SendMessage(ByteBuffer((1u << 20) + 1));
    pair.source.Session().SendMessage(ByteBuffer());
    ASSERT_TRUE(RunUntil(
        [&] {
            return pair.viewer.Session().messages.size() == sent.size() &&
                   pair.source.Session().messages.size() == sent.size();
        },
        5000, 100ms));
    EXPECT_EQ(sent, pair.viewer.Session().messages);
    EXPECT_EQ(sent, pair.source.Session().messages);
    EXPECT_TRUE(pair.source.Session().closingReasons.empty());
}

TEST_F(ClientConnectionTest, SilenceClosesWithAnImmediateFin) {
    pair.Start();
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
    // Only the source turns: the viewer goes quiet.
    for (int second = 0; second < 61 && !pair.source.Session().IsClosed(); ++second) {
        pair.link.Pump();
        pair.source.Tick();
        m_clock.Advance(1s);
    }
    EXPECT_EQ(std::vector<int>{ClientConnection::kClosingTimedOut},
              pair.source.Session().closingReasons);
    // The FIN left at once, not through the dropped queue.
    pair.link.Pump();
    EXPECT_EQ(std::vector<int>{ClientConnection::kClosingFin},
              pair.viewer.Session().closingReasons);
}

TEST_F(ClientConnectionTest, KeepAlivesKeepAQuietConnectionOpen) {
    pair.Start();
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
    // Over two minutes without a message: keep-alives every 5 s hold it.
    RunUntil([] { return false; }, 100, 1500ms);
    // The predicate above is never true, so all 100 turns ran and 150 s passed.
    EXPECT_TRUE(Connected());
    EXPECT_TRUE(pair.source.Session().closingReasons.empty());
}

TEST_F(ClientConnectionTest, UnansweredMessageRequestEndsTheSessionAfterThirtyTries) {
    pair.Start();
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
    pair.source.Session().SendMessage(Pattern(10, 1));
    // The viewer no longer answers; keep the source's silence timer from
    // firing first by feeding it keep-alives only.
    for (int i = 0; i < 40 && !pair.source.Session().IsClosed(); ++i) {
        pair.source.Tick();
        pair.link.Pump();
        m_clock.Advance(1001ms);
    }
    EXPECT_EQ(std::vector<int>{ClientConnection::kClosingTimedOut},
              pair.source.Session().closingReasons);
}

}  // namespace
}  // namespace vyra
