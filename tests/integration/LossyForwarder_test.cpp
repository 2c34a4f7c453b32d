/*
 * Sends numbered UDP datagrams through a LossyForwarder over real loopback sockets and checks what
 * comes out at the far side. One End plays the viewer and another the source; a test sends from
 * one, waits until the forwarder is readable, pumps it and reads the other. Delays run on the
 * fixture's ManualClock, so a held datagram leaves only after the test has moved the clock and
 * pumped again. The seeds are fixed, which makes the random drops and delays repeatable from run
 * to run.
 */
#include "peers/LossyForwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/ManualClock.h"

namespace vyra::test {
namespace {

using namespace std::chrono_literals;
using Way = LossyForwarder::Way;

constexpr uint32_t kLoopback = 0x7f000001;

// A plain UDP socket on 127.0.0.1 playing one end.
class End {
public:
    // The port stays zero in the bind, so the kernel picks a free one and getsockname reads it
    // back; tests running side by side then don't collide.
    End() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~End() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    End(const End&) = delete;
    End& operator=(const End&) = delete;

    uint16_t Port() const { return m_port; }
    // The number travels as its four raw bytes in host order, which is enough because both ends
    // live in this process.
    void SendNumber(uint16_t port, uint32_t number) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kLoopback);
        to.sin_port = htons(port);
        ::sendto(m_fd, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram within timeoutMs, with the port it came from.
    std::optional<std::pair<uint32_t, uint16_t>> Receive(int timeoutMs) const {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0)
            return std::nullopt;
        uint32_t number = 0;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // A failed read or a datagram shorter than four bytes counts as nothing received, which
        // also ends Drain. A longer one would be cut to its first four bytes.
        if (::recvfrom(m_fd, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&from),
                       &length) != sizeof number)
            return std::nullopt;
        return std::make_pair(number, ntohs(from.sin_port));
    }
    // Everything that arrives until a short quiet spell.
    std::vector<uint32_t> Drain() const {
        // The 50 ms wait starts afresh for each datagram, so the call returns about 50 ms after
        // the last arrival.
        std::vector<uint32_t> numbers;
        while (auto next = Receive(50)) numbers.push_back(next->first);
        return numbers;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class LossyForwarderTest : public ::testing::Test {
protected:
    // Sends count numbered datagrams from the viewer end, pumping after each,
    // and returns what reached the source end in arrival order.
    std::vector<uint32_t> SendThrough(LossyForwarder& forwarder, uint32_t count) {
        // Pumping after each send keeps the numbers from queueing up at the forwarder, so any gap
        // or reordering at the source comes from the schedule. Arrivals wait in the source's
        // socket buffer until Drain.
        for (uint32_t n = 0; n < count; ++n) {
            m_viewer.SendNumber(forwarder.ViewerFacingPort(), n);
            forwarder.WaitReadable(1000);
            forwarder.Pump();
        }
        return m_source.Drain();
    }

    ManualClock m_clock;
    End m_viewer;
    End m_source;
};

TEST_F(LossyForwarderTest, WithoutLossEverythingArrivesInOrderBothWays) {
    LossyForwarder forwarder(m_source.Port(), m_clock, 7);
    ASSERT_TRUE(forwarder.IsValid());
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < 50; ++n) expected.push_back(n);
    EXPECT_EQ(expected, SendThrough(forwarder, 50));

    // The source's replies go back to the viewer, from the viewer-facing
    // port, and the source sees the forwarder's source-facing port.
    m_viewer.SendNumber(forwarder.ViewerFacingPort(), 99);
    forwarder.WaitReadable(1000);
    forwarder.Pump();
    const auto atSource = m_source.Receive(1000);
    ASSERT_TRUE(atSource.has_value());
    EXPECT_EQ(forwarder.SourceFacingPort(), atSource->second);
    for (uint32_t n = 0; n < 20; ++n) {
        m_source.SendNumber(forwarder.SourceFacingPort(), 1000 + n);
        forwarder.WaitReadable(1000);
        forwarder.Pump();
    }
    for (uint32_t n = 0; n < 20; ++n) {
        const auto back = m_viewer.Receive(1000);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(1000 + n, back->first);
        EXPECT_EQ(forwarder.ViewerFacingPort(), back->second);
    }
    // The 50 numbers of the first part and the single 99 make 51; the 20 replies count for the
    // other direction only.
    EXPECT_EQ(51u, forwarder.GetCounters(Way::kToSource).forwarded);
    EXPECT_EQ(20u, forwarder.GetCounters(Way::kToViewer).forwarded);
    EXPECT_EQ(0u, forwarder.GetCounters(Way::kToSource).dropped);
}

TEST_F(LossyForwarderTest, ASeedGivesTheSameDropPatternEveryRun) {
    LossyForwarder::Schedule halfLost;
    halfLost.dropProbability = 0.5;
    // A new forwarder for each run starts the random sequence at its seed and the counters at
    // zero. Drain inside SendThrough leaves the shared source socket empty for the next run.
    auto run = [&](uint32_t seed) {
        LossyForwarder forwarder(m_source.Port(), m_clock, seed);
        forwarder.SetSchedule(Way::kToSource, halfLost);
        const std::vector<uint32_t> arrived = SendThrough(forwarder, 200);
        const LossyForwarder::Counters& counters = forwarder.GetCounters(Way::kToSource);
        EXPECT_EQ(200u, counters.received);
        EXPECT_EQ(200u, counters.forwarded + counters.dropped);
        EXPECT_EQ(counters.forwarded, arrived.size());
        return arrived;
    };
    const std::vector<uint32_t> first = run(42);
    EXPECT_EQ(first, run(42));
    EXPECT_NE(first, run(43));
    // Roughly half, and never all or none.
    EXPECT_GT(first.size(), 60u);
    // Of 200 datagrams about 100 should pass, with a standard deviation near 7, so the limits of
    // 60 and 140 lie more than five deviations out.
    EXPECT_LT(first.size(), 140u);
}

TEST_F(LossyForwarderTest, ADelayHoldsADatagramUntilTheClockReachesIt) {
    LossyForwarder forwarder(m_source.Port(), m_clock, 1);
    LossyForwarder::Schedule held;
    // Probability 1 and equal limits take the chance out of it: the datagram is held for exactly
    // 100 ms.
    held.delayProbability = 1;
    held.minDelay = 100ms;
    held.maxDelay = 100ms;
    forwarder.SetSchedule(Way::kToSource, held);
    m_viewer.SendNumber(forwarder.ViewerFacingPort(), 5);
    forwarder.WaitReadable(1000);
    // Pump reports work done even when it only took a datagram in and held it; at 99 ms, with
    // nothing new and nothing due, it returns false.
    EXPECT_TRUE(forwarder.Pump());
    EXPECT_EQ(1u, forwarder.HeldCount());
    m_clock.Advance(99ms);
    EXPECT_FALSE(forwarder.Pump());
    EXPECT_FALSE(m_source.Receive(50).has_value());
    m_clock.Advance(1ms);
    EXPECT_TRUE(forwarder.Pump());
    const auto arrived = m_source.Receive(1000);
    ASSERT_TRUE(arrived.has_value());
    EXPECT_EQ(5u, arrived->first);
    EXPECT_EQ(0u, forwarder.HeldCount());
    EXPECT_EQ(1u, forwarder.GetCounters(Way::kToSource).delayed);
}

TEST_F(LossyForwarderTest, RandomDelaysReorderButLoseNothing) {
    LossyForwarder forwarder(m_source.Port(), m_clock, 3);
    LossyForwarder::Schedule jitter;
    jitter.delayProbability = 0.5;
    jitter.minDelay = 1ms;
    jitter.maxDelay = 40ms;
    forwarder.SetSchedule(Way::kToSource, jitter);
    for (uint32_t n = 0; n < 100; ++n) {
        m_viewer.SendNumber(forwarder.ViewerFacingPort(), n);
        forwarder.WaitReadable(1000);
        forwarder.Pump();
        // One millisecond per send lets later numbers overtake held ones: number 10, held for 20
        // ms, is due at 30 ms, after an undelayed 11 has gone out.
        m_clock.Advance(1ms);
    }
    // The last number is sent at 99 ms and is due by 139 ms at the latest. The clock now reaches
    // 140 ms, so a single pump releases all that is still held.
    m_clock.Advance(40ms);
    forwarder.Pump();
    const std::vector<uint32_t> arrived = m_source.Drain();
    ASSERT_EQ(100u, arrived.size());
    // 100 arrivals with 100 different values rule out both a loss and a duplicate that would hide
    // it.
    EXPECT_EQ(100u, std::set<uint32_t>(arrived.begin(), arrived.end()).size());
    EXPECT_FALSE(std::is_sorted(arrived.begin(), arrived.end()));
}

TEST_F(LossyForwarderTest, DuplicationSendsEachDatagramTwice) {
    LossyForwarder forwarder(m_source.Port(), m_clock, 9);
    LossyForwarder::Schedule doubled;
    doubled.duplicateProbability = 1;
    forwarder.SetSchedule(Way::kToSource, doubled);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 1, 1, 2, 2}), SendThrough(forwarder, 3));
    // Duplicated counts the datagrams that were doubled, forwarded counts the sends: 3 datagrams
    // give 6 sends.
    EXPECT_EQ(3u, forwarder.GetCounters(Way::kToSource).duplicated);
    EXPECT_EQ(6u, forwarder.GetCounters(Way::kToSource).forwarded);
    // The other direction keeps its own, untouched schedule.
    EXPECT_EQ(0u, forwarder.GetCounters(Way::kToViewer).duplicated);
}

}  // namespace
}  // namespace vyra::test
