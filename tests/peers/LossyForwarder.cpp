/*
 * Carries UDP datagrams between two loopback sockets and applies seeded loss, duplication and
 * delay on the way. Nothing moves until the test calls Pump, which empties both sockets. Each
 * datagram goes through Route, which drops it, passes its copies to SendOn at once, or parks them
 * in m_held with a due time on the injected clock. ReleaseDue sends the parked copies once that
 * clock has reached their time, so a test with a manual clock advances it and then pumps again.
 */
#include "peers/LossyForwarder.h"

#include "peers/LoopbackUdpSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vyra::test {

namespace {

constexpr uint32_t kLoopback = 0x7f000001;
constexpr size_t kMaxDatagram = 65536;

}  // namespace

LossyForwarder::LossyForwarder(uint16_t sourcePort, Clock& clock, uint32_t seed) : m_clock(clock) {
    // A failed open leaves -1 here and construction still completes, so check IsValid before using
    // the forwarder.
    m_viewerFd = OpenLoopbackUdpSocket(m_viewerPort);
    m_sourceFd = OpenLoopbackUdpSocket(m_sourcePortLocal);
    m_sourceAddress.sin_family = AF_INET;
    m_sourceAddress.sin_addr.s_addr = htonl(kLoopback);
    m_sourceAddress.sin_port = htons(sourcePort);
    // Seeding from {seed, 0} and {seed, 1} gives each direction its own random stream, so extra
    // traffic one way does not change the fates drawn the other way.
    for (size_t i = 0; i < 2; ++i) {
        std::seed_seq sequence{seed, static_cast<uint32_t>(i)};
        m_directions[i].engine.seed(sequence);
    }
}

LossyForwarder::~LossyForwarder() {
    if (m_viewerFd != -1)
        ::close(m_viewerFd);
    if (m_sourceFd != -1)
        ::close(m_sourceFd);
}

void LossyForwarder::SetSchedule(Way way, const Schedule& schedule) {
    m_directions[Index(way)].schedule = schedule;
}

void LossyForwarder::SetSchedule(const Schedule& schedule) {
    SetSchedule(Way::kToSource, schedule);
    SetSchedule(Way::kToViewer, schedule);
}

bool LossyForwarder::WaitReadable(int timeoutMs) const {
    pollfd entries[2] = {{m_viewerFd, POLLIN, 0}, {m_sourceFd, POLLIN, 0}};
    return ::poll(entries, 2, timeoutMs) > 0;
}

bool LossyForwarder::Pump() {
    // Copies already due leave before anything newly read. The second ReleaseDue below catches
    // copies parked during this call with a delay of 0 ms, whose due time has already been
    // reached.
    bool moved = ReleaseDue();
    moved |= ReadFrom(m_viewerFd, Way::kToSource);
    moved |= ReadFrom(m_sourceFd, Way::kToViewer);
    moved |= ReleaseDue();
    return moved;
}

bool LossyForwarder::ReadFrom(int fd, Way way) {
    bool any = false;
    std::vector<uint8_t> buffer(kMaxDatagram);
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        // The sockets do not block, so a negative result normally means the queue is empty. A
        // zero-length datagram returns 0 and is still routed.
        if (n < 0)
            return any;
        any = true;
        // Updated by each datagram, so a viewer that changes its port gets later traffic at the
        // new one.
        if (way == Way::kToSource)
            m_viewerAddress = from;
        Route(way, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
    }
}

void LossyForwarder::Route(Way way, std::vector<uint8_t> bytes) {
    Direction& direction = m_directions[Index(way)];
    ++direction.counters.received;
    // Always the same draws per datagram, so one datagram's fate never shifts
    // the schedule of those after it.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Schedule& schedule = direction.schedule;
    const int64_t low = schedule.minDelay.count();
    // The distribution requires low <= high. With minDelay 50 and maxDelay 0, high becomes 50 and
    // the delay is exactly 50 ms.
    const int64_t high = std::max(low, static_cast<int64_t>(schedule.maxDelay.count()));
    std::uniform_int_distribution<int64_t> delayMs(low, high);
    const double drop = unit(direction.engine);
    const double duplicate = unit(direction.engine);
    double delayDraw[2];
    int64_t delays[2];
    for (int copy = 0; copy < 2; ++copy) {
        delayDraw[copy] = unit(direction.engine);
        delays[copy] = delayMs(direction.engine);
    }

    // The draws lie in [0, 1), so with this strict comparison a probability of 0 never drops and 1
    // always does.
    if (drop < schedule.dropProbability) {
        ++direction.counters.dropped;
        return;
    }
    const int copies = duplicate < schedule.duplicateProbability ? 2 : 1;
    if (copies == 2)
        ++direction.counters.duplicated;
    for (int copy = 0; copy < copies; ++copy) {
        // The two copies decide separately: one may leave now while its duplicate waits.
        if (delayDraw[copy] < schedule.delayProbability) {
            ++direction.counters.delayed;
            m_held.push_back(Held{m_clock.Monotonic() + std::chrono::milliseconds(delays[copy]),
                                  m_nextOrder++, way, bytes});
        } else {
            SendOn(way, bytes);
        }
    }
}

void LossyForwarder::SendOn(Way way, const std::vector<uint8_t>& bytes) {
    Direction& direction = m_directions[Index(way)];
    if (way == Way::kToViewer && !m_viewerAddress) {
        ++direction.counters.unroutable;
        return;
    }
    const int fd = way == Way::kToSource ? m_sourceFd : m_viewerFd;
    const sockaddr_in& to = way == Way::kToSource ? m_sourceAddress : *m_viewerAddress;
    ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    ++direction.counters.forwarded;
}

bool LossyForwarder::ReleaseDue() {
    const Clock::MonoTime now = m_clock.Monotonic();
    std::vector<Held> due;
    // Despite its name, the predicate selects copies that are due; notDue marks where the waiting
    // ones begin.
    auto notDue = std::stable_partition(m_held.begin(), m_held.end(),
                                        [now](const Held& held) { return held.due <= now; });
    due.assign(std::make_move_iterator(m_held.begin()), std::make_move_iterator(notDue));
    m_held.erase(m_held.begin(), notDue);
    // Sending by due time is what reorders traffic. If A is due at 30 and B, which came later, at
    // 10, a release at 40 sends B first. Equal times fall back to arrival order.
    std::sort(due.begin(), due.end(), [](const Held& a, const Held& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    for (const Held& held : due) SendOn(held.way, held.bytes);
    return !due.empty();
}

}  // namespace vyra::test
