// A UDP forwarder on 127.0.0.1 between a viewer and a source that loses,
// duplicates, delays and so reorders datagrams on a seeded schedule. What
// arrives at the viewer-facing port goes on from the source-facing socket to
// the source's port; what comes back to the source-facing socket goes to the
// viewer address that last sent. Each direction has its own schedule and its
// own std::mt19937 (seeded from the seed and the direction), and each
// datagram draws the same number of values whatever happens to it, so a seed
// gives the same fate to the n-th datagram of a direction every run. Delays
// run on the injected clock, so a manual clock drives them.
// Used by one test thread; not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include <netinet/in.h>

#include "platform/Clock.h"

namespace vyra::test {

class LossyForwarder {
public:
    enum class Way { kToSource = 0, kToViewer = 1 };

    // Per direction. Probabilities are in [0, 1]; a delayed copy waits a
    // uniform whole number of milliseconds in [minDelay, maxDelay].
    struct Schedule {
        double dropProbability = 0;
        double duplicateProbability = 0;
        double delayProbability = 0;
        std::chrono::milliseconds minDelay{0};
        std::chrono::milliseconds maxDelay{0};
    };

    struct Counters {
        uint64_t received = 0;
        uint64_t forwarded = 0;  // copies sent on, duplicates included
        uint64_t dropped = 0;
        uint64_t duplicated = 0;  // extra copies made
        uint64_t delayed = 0;     // copies that waited
        uint64_t unroutable = 0;  // from the source before any viewer sent
    };

    // Forwards to 127.0.0.1:sourcePort.
    LossyForwarder(uint16_t sourcePort, Clock& clock, uint32_t seed);
    ~LossyForwarder();
    LossyForwarder(const LossyForwarder&) = delete;
    LossyForwarder& operator=(const LossyForwarder&) = delete;

    bool IsValid() const { return m_viewerFd != -1 && m_sourceFd != -1; }
    // Where the viewer sends.
    uint16_t ViewerFacingPort() const { return m_viewerPort; }
    // Where the source's datagrams come from (and go back to).
    uint16_t SourceFacingPort() const { return m_sourcePortLocal; }

    void SetSchedule(Way way, const Schedule& schedule);
    // Both directions.
    void SetSchedule(const Schedule& schedule);

    // Reads everything waiting on both sockets, passes each datagram through
    // its schedule and sends what is due (non-blocking); true when anything
    // was read or sent.
    bool Pump();
    // Waits up to timeoutMs for either socket to become readable.
    bool WaitReadable(int timeoutMs) const;

    const Counters& GetCounters(Way way) const { return m_directions[Index(way)].counters; }
    // Copies waiting for their time.
    size_t HeldCount() const { return m_held.size(); }

private:
    struct Direction {
        Schedule schedule;
        std::mt19937 engine;
        Counters counters;
    };
    struct Held {
        Clock::MonoTime due;
        uint64_t order = 0;  // arrival order, to keep equal due times stable
        Way way = Way::kToSource;
        std::vector<uint8_t> bytes;
    };

    static size_t Index(Way way) { return static_cast<size_t>(way); }
    bool ReadFrom(int fd, Way way);
    void Route(Way way, std::vector<uint8_t> bytes);
    void SendOn(Way way, const std::vector<uint8_t>& bytes);
    bool ReleaseDue();

    Clock& m_clock;
    int m_viewerFd = -1;
    int m_sourceFd = -1;
    uint16_t m_viewerPort = 0;
    uint16_t m_sourcePortLocal = 0;
    sockaddr_in m_sourceAddress{};
    std::optional<sockaddr_in> m_viewerAddress;
    Direction m_directions[2];
    std::vector<Held> m_held;
    uint64_t m_nextOrder = 0;
};

}  // namespace vyra::test
