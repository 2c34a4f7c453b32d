/*
 * Drives one UDP socket and two TCP sockets through a shared PollSet and checks that a single wait
 * per turn is enough for traffic of both kinds. A turn clears the set, adds each descriptor with
 * the events its socket asks for, waits once, then hands every socket the events found in its own
 * slot. The manager and the TCP subclass record what arrives, so the test can repeat turns until
 * both have something to compare.
 */
#include "net/PollSet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ConnectionManager.h"
#include "net/MacSocket.h"
#include "net/TSocket.h"
#include "peers/LoopbackTcpPeer.h"
#include "platform/ManualClock.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

class CountingManager final : public ConnectionManager {
public:
    void OnReceive(const uint8_t* data, int length, USocket*, NetAddress) override {
        received.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    std::vector<std::string> received;
};

class BodySocket final : public TSocket {
public:
    using TSocket::TSocket;
    std::vector<std::string> bodies;

protected:
    void OnAccept() override {}
    void OnConnect(int) override {}
    // The header's value is the number of body bytes to read, 2 for the frame the test sends.
    void OnFrameHeader() override { ReadBody(GetCurrentHeader().GetValue()); }
    void OnFrameBody() override {
        bodies.emplace_back(reinterpret_cast<const char*>(GetReadBuffer().Data()),
                            GetReadBuffer().Length());
    }
};

void SendUdp(uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

// One manager-style turn: gather, wait once, dispatch.
struct Turn {
    MacSocket& udp;
    std::vector<TSocket*> tcp;
    PollSet set;

    int Run() {
        set.Clear();
        const PollSet::Slot u = set.Add(udp.GetDescriptor(), udp.PollEvents());
        std::vector<PollSet::Slot> slots;
        for (TSocket* socket : tcp) {
            socket->PreparePoll();
            slots.push_back(set.Add(socket->GetDescriptor(), socket->PollEvents()));
        }
        const int ready = set.Wait(1ms);
        udp.HandlePollEvents(set.ReadyEvents(u));
        // Each socket is called even when its slot has no events. slots[i] belongs to tcp[i]
        // because both follow the same order.
        for (size_t i = 0; i < tcp.size(); ++i) tcp[i]->HandlePollEvents(set.ReadyEvents(slots[i]));
        return ready;
    }
};

TEST(PollSetTest, OneWaitServesEverySocketOfATurn) {
    ManualClock clock;
    CountingManager manager;
    MacSocket udp(&manager, clock);
    ASSERT_EQ(udp.Bind(0, false), 0);
    BodySocket closed(clock);  // never opened: poll skips it
    BodySocket tcp(clock);
    testing::LoopbackListener listener;
    ASSERT_EQ(tcp.Create(0), 0);
    tcp.Connect(NetAddress(INADDR_LOOPBACK, listener.Port()));
    testing::LoopbackTcpPeer peer(listener.Accept());
    ASSERT_TRUE(peer.IsOpen());

    Turn turn{udp, {&closed, &tcp}, {}};
    // The turn count is bounded, so a connect that never completes fails the assertion below
    // instead of hanging the test.
    for (int i = 0; i < 100 && tcp.IsConnecting(); ++i) turn.Run();
    ASSERT_FALSE(tcp.IsConnecting());
    // Nothing waiting: the one wait times out.
    EXPECT_EQ(turn.Run(), 0);

    SendUdp(udp.GetLocalPort(), "datagram");
    // After the leading 0x03 come a four-byte big-endian length of 2 and the two body bytes.
    ASSERT_TRUE(peer.Write({0x03, 0, 0, 0, 2, 'h', 'i'}));
    for (int i = 0; i < 1000 && (manager.received.empty() || tcp.bodies.empty()); ++i) turn.Run();
    EXPECT_EQ(manager.received, std::vector<std::string>{"datagram"});
    EXPECT_EQ(tcp.bodies, std::vector<std::string>{"hi"});
    EXPECT_EQ(turn.set.Size(), 3u);
    // Slots follow the order of Add: 0 is UDP, 1 the closed socket, 2 the connected one. The
    // closed socket still takes a slot, hence the size of 3, but reports nothing.
    EXPECT_EQ(turn.set.ReadyEvents(1), 0);
}

}  // namespace
}  // namespace vyra
