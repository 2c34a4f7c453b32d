// Two reliable-UDP endpoints in one process: a source side that accepts and
// a viewer side that connects, each a connection manager with one session,
// joined by a simulated link (a delay and a loss rate, from a seeded PRNG)
// instead of the network. The sockets are real (they must be writable for
// their queues to drain) but what they send goes into the link, which hands
// it to the other manager's OnReceive once due. Used by one thread, the one
// that calls Turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/Host.h"
#include "net/ClientConnection.h"
#include "net/ConnectionManager.h"
#include "net/MacSocket.h"
#include "platform/Clock.h"

namespace vyra::test {

// Records what the transport reports; closes when the transport gives up.
class RecordingSession final : public ClientConnection {
public:
    using ClientConnection::ClientConnection;

    void SendConnectRequest(USocket*, const Host&, int) override {}
    void OnConnect(bool ok) override {
        connectResults.push_back(ok);
        if (!ok)
            Close();
    }
    void OnAccept(bool ok) override {
        acceptResults.push_back(ok);
        if (!ok)
            Close();
    }
    void OnClosing(int reason) override {
        closingReasons.push_back(reason);
        Close();
    }
    void OnMessage(const ByteBuffer& message) override {
        messages.push_back(message);
        if (onMessage)
            onMessage(message);
    }
    void OnDatagram(const ByteBuffer& payload) override { datagrams.push_back(payload); }

    std::vector<bool> connectResults;
    std::vector<bool> acceptResults;
    std::vector<int> closingReasons;
    std::vector<ByteBuffer> messages;
    std::vector<ByteBuffer> datagrams;
    std::function<void(const ByteBuffer&)> onMessage;
};

class SimulatedLink;

// A manager of one session whose socket sends into the link.
class LinkEndpoint final : public ConnectionManager {
public:
    LinkEndpoint(Clock& clock, SimulatedLink& link, int side, const ByteBuffer& accountHash,
                 const ByteBuffer& alternateHash);

    // The session is ticked but never reaped, so tests can read it after it
    // closed.
    // Nothing arrives on the descriptor (the link delivers), so it is polled
    // only to drain the send queue.
    int Tick() override {
        GetSession(0).Tick();
        return GetMainSocket()->IsSendPending() ? PollSockets() : 0;
    }

    RecordingSession& Session() { return static_cast<RecordingSession&>(GetSession(0)); }
    NetAddress Address() const { return NetAddress(0x7f000001, GetMainSocket()->GetLocalPort()); }

private:
    class LinkSocket;
};

class SimulatedLink {
public:
    SimulatedLink(Clock& clock, std::chrono::microseconds delay, double loss, uint32_t seed)
        : m_clock(clock), m_delay(delay), m_loss(loss), m_random(seed) {}

    void Attach(int side, LinkEndpoint* endpoint) { m_endpoints[side] = endpoint; }

    void Push(int fromSide, const void* data, size_t length) {
        if (m_loss > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < m_loss) {
            ++dropped;
            return;
        }
        ++carried;
        m_queue.push_back(Datagram{fromSide, m_clock.Monotonic() + m_delay,
                                   ByteBuffer(data, static_cast<unsigned>(length))});
    }

    // Delivers every datagram that is due; true when any was.
    bool Pump() {
        bool moved = false;
        const Clock::MonoTime now = m_clock.Monotonic();
        while (!m_queue.empty() && m_queue.front().due <= now) {
            Datagram datagram = std::move(m_queue.front());
            m_queue.pop_front();
            LinkEndpoint* from = m_endpoints[datagram.fromSide];
            LinkEndpoint* to = m_endpoints[1 - datagram.fromSide];
            to->OnReceive(datagram.bytes.Data(), static_cast<int>(datagram.bytes.Length()),
                          to->GetMainSocket(), from->Address());
            moved = true;
        }
        return moved;
    }
    bool Idle() const { return m_queue.empty(); }

    uint64_t carried = 0;
    uint64_t dropped = 0;

private:
    struct Datagram {
        int fromSide;
        Clock::MonoTime due;
        ByteBuffer bytes;
    };

    Clock& m_clock;
    std::chrono::microseconds m_delay;
    double m_loss;
    std::mt19937 m_random;
    std::deque<Datagram> m_queue;
    LinkEndpoint* m_endpoints[2] = {nullptr, nullptr};
};

class LinkEndpoint::LinkSocket final : public MacSocket {
public:
    LinkSocket(ConnectionManager* manager, Clock& clock, SimulatedLink& link, int side)
        : MacSocket(manager, clock), m_link(link), m_side(side) {}

protected:
    ssize_t SendTo(const void* data, size_t length, const sockaddr_in&) override {
        m_link.Push(m_side, data, length);
        return static_cast<ssize_t>(length);
    }

private:
    SimulatedLink& m_link;
    int m_side;
};

inline LinkEndpoint::LinkEndpoint(Clock& clock, SimulatedLink& link, int side,
                                  const ByteBuffer& accountHash, const ByteBuffer& alternateHash)
    : ConnectionManager(clock) {
    m_accountHash = accountHash;
    m_alternateAccountHash = alternateHash;
    m_mainSocket = std::make_unique<LinkSocket>(this, clock, link, side);
    m_mainSocket->Bind(0, false);
    m_sessions.push_back(
        SessionRecord{std::make_unique<RecordingSession>(m_mainSocket.get(), this), nullptr});
    link.Attach(side, this);
}

// The source (side 0, accepting) and the viewer (side 1, connecting).
class ReliablePair {
public:
    ReliablePair(Clock& clock, std::chrono::microseconds delay = {}, double loss = 0,
                 uint32_t seed = 1)
        : link(clock, delay, loss, seed),
          source(clock, link, 0, ByteBuffer(kAccountHash, 20), ByteBuffer(kAlternateHash, 20)),
          viewer(clock, link, 1, ByteBuffer(kAccountHash, 20), ByteBuffer(kAlternateHash, 20)) {}

    // The source accepts the viewer; the viewer connects as a LAN party.
    void Start() {
        source.Session().Accept(Host(Host::kNpatUnknown, viewer.Address()));
        viewer.Session().Connect(Host(Host::kNpatUnknown, source.Address()));
    }

    // One turn of both sides and the link; true when anything happened.
    bool Turn() {
        bool active = link.Pump();
        active = source.Tick() > 0 || active;
        active = link.Pump() || active;
        active = viewer.Tick() > 0 || active;
        return active;
    }

    static constexpr uint8_t kAccountHash[20] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    static constexpr uint8_t kAlternateHash[20] = {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                                                   0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                                                   0x22, 0x22, 0x22, 0x22, 0x22, 0x22};

    SimulatedLink link;
    LinkEndpoint source;
    LinkEndpoint viewer;
};

}  // namespace vyra::test
