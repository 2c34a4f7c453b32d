/*
 * Checks a UDP socket that keeps a queue of outgoing datagrams per owner and hands incoming ones
 * to a manager. Queued datagrams leave only when the socket handles writability, either through
 * Process() or by passing POLLOUT to HandlePollEvents(), and the owners then take turns. Test
 * doubles stand at each end: a manager that records what arrives, an owner that counts its
 * empty-queue callbacks, and a socket whose sendto results follow a script. Plain UDP sockets on
 * loopback serve as the far side where real traffic matters.
 */
#include "net/USocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/NetworkInterfaces.h"
#include "net/Connection.h"
#include "net/ConnectionManager.h"
#include "net/MacSocket.h"
#include "platform/ManualClock.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x7f000001;   // 127.0.0.1
constexpr uint32_t kLoopback2 = 0x7f000002;  // 127.0.0.2

Host LoopbackHost(uint16_t port, uint32_t ip = kLoopback) {
    return Host(0, NetAddress(ip, port));
}

class RecordingManager final : public ConnectionManager {
public:
    struct Received {
        std::string bytes;
        NetAddress sender;
        USocket* socket;
    };
    void OnReceive(const uint8_t* data, int length, USocket* socket, NetAddress sender) override {
        // The bytes are copied into a string of the given length, so embedded zeros survive and
        // the record does not depend on the receive buffer.
        received.push_back(
            {std::string(reinterpret_cast<const char*>(data), length), sender, socket});
        if (onReceive)
            onReceive(socket);
    }
    std::vector<Received> received;
    // Runs inside OnReceive, while the socket is still handling the read, which lets a test queue
    // a reply from there.
    std::function<void(USocket*)> onReceive;
};

class Owner final : public Connection {
public:
    // Called when the owner's last queued datagram has gone. onEmpty may queue another one from
    // inside the call, and then the hook comes again once that one has left.
    void EmptyHook() override {
        ++hooks;
        if (onEmpty)
            onEmpty();
    }
    int hooks = 0;
    std::function<void()> onEmpty;
};

// A manager socket whose sendto results can be scripted: each script entry
// is an errno to fail with, kReturnZero, or kPretend (counted as sent,
// nothing leaves). Every attempt's destination port is recorded.
class ScriptedSocket final : public MacSocket {
public:
    // Negative, so these two markers cannot collide with the errno values a script holds, which
    // are positive.
    static constexpr int kReturnZero = -1;
    static constexpr int kPretend = -2;

    ScriptedSocket(ConnectionManager* manager, Clock& clock) : MacSocket(manager, clock) {}

    std::deque<int> script;
    // The default for attempts the script does not cover: true pretends to send, false really
    // sends. Script entries take precedence.
    bool pretendAll = false;
    std::vector<uint16_t> attemptedPorts;

protected:
    ssize_t SendTo(const void* data, size_t length, const sockaddr_in& to) override {
        attemptedPorts.push_back(ntohs(to.sin_port));
        // Zero stands for a real send. One script entry is used up per attempt, so a script with a
        // single EAGAIN fails the first datagram and lets the retry through.
        int step = pretendAll ? kPretend : 0;
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        // Reporting the full length makes the caller count the datagram as sent.
        if (step == kPretend)
            return static_cast<ssize_t>(length);
        if (step == kReturnZero)
            return 0;
        if (step > 0) {
            errno = step;
            return -1;
        }
        return USocket::SendTo(data, length, to);
    }
};

// A plain UDP socket on 127.0.0.1 that collects what reaches it.
class UdpReceiver {
public:
    UdpReceiver() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The zeroed port lets the kernel pick a free one at bind, and getsockname then reads it
        // back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~UdpReceiver() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }
    int Descriptor() const { return m_fd; }

    // Datagrams until count arrived or nothing more came within quiet.
    std::vector<std::string> Read(size_t count, std::chrono::milliseconds quiet = 500ms) {
        std::vector<std::string> out;
        while (out.size() < count) {
            pollfd entry{m_fd, POLLIN, 0};
            // The quiet period starts afresh for each datagram, so it limits the gap between
            // arrivals and not the total wait. Running into it gives a short list, not a hang.
            if (::poll(&entry, 1, static_cast<int>(quiet.count())) != 1)
                break;
            char buffer[2048];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            out.emplace_back(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    // Waits up to 50 ms before answering, so a datagram just sent still has time to show up.
    bool NothingWaiting() {
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, 50) == 0;
    }
    void SendTo(uint32_t ip, uint16_t port, const std::string& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(ip);
        to.sin_port = htons(port);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class USocketTest : public ::testing::Test {
protected:
    // The provider is shared by the whole process, and a test's lambda may hold references to its
    // locals. Replacing it after each test keeps a later Bind() from calling it.
    void TearDown() override { NetworkInterfaces::SetNetworkInterfaceProviderForTesting({}); }

    // Polls until the socket reports readiness and handles it (the
    // datagrams come over loopback, so a few turns are plenty).
    int ProcessUntilReady(USocket& socket) {
        // Zero from Process() means nothing was ready. The loop stops at the first other result,
        // so at most one ready turn is handled per call; tests that separate receiving from
        // sending rely on that.
        for (int turn = 0; turn < 1000; ++turn) {
            const int result = socket.Process();
            if (result != 0)
                return result;
        }
        return 0;
    }
    void Send(USocket& socket, Owner* owner, const std::string& bytes, uint16_t port) {
        socket.Send(owner, bytes.data(), static_cast<int>(bytes.size()), LoopbackHost(port));
    }

    ManualClock m_clock;
    RecordingManager m_manager;
};

TEST_F(USocketTest, PortRangeCopyCounts) {
    const struct {
        int n;
        // Zero and below give 6. For n from 30 down to 23 the listed counts equal 2 to the power
        // 33 - n, for example 2^3 = 8 for 30 and 2^9 = 512 for 24, and they stay at 1024 for
        // smaller positive n.
        int copies;
    } cases[] = {{-3, 6}, {0, 6}, {30, 8}, {29, 16}, {28, 32}, {24, 512}, {23, 1024}, {1, 1024}};
    for (const auto& c : cases) EXPECT_EQ(USocket::PortRangeCopyCount(c.n), c.copies) << c.n;
}

TEST_F(USocketTest, PortRangeCopiesGoToConsecutivePortsEndingWithPortPlusOne) {
    using Ports = std::vector<uint16_t>;
    const struct {
        int n;
        uint16_t base;
        Ports ports;
    } cases[] = {
        {30, 40000, {40000, 40002, 40003, 40004, 40005, 40006, 40007, 40001}},
        {0, 40000, {40000, 40002, 40003, 40004, 40005, 40001}},
        // Ports wrap at 16 bits; the copy that would go to port 0 is dropped.
        {0, 65534, {65534, 1, 2, 3, 65535}},
        {0, 65535, {65535, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        ScriptedSocket socket(&m_manager, m_clock);
        ASSERT_EQ(socket.Bind(0, false), 0);
        socket.pretendAll = true;
        Owner owner;
        const char datagram[] = "pierce";
        socket.SendToPortRange(&owner, datagram, sizeof datagram, LoopbackHost(c.base), c.n);
        EXPECT_EQ(socket.PendingCount(&owner), static_cast<int>(c.ports.size()));
        // One writable event sends the whole queue, and the result is 1 however many datagrams
        // left.
        EXPECT_EQ(socket.HandlePollEvents(POLLOUT), 1);
        EXPECT_EQ(socket.attemptedPorts, c.ports) << "n " << c.n << " base " << c.base;
        EXPECT_FALSE(socket.IsSendPending());
    }
}

TEST_F(USocketTest, PortRangeCopiesQueueBehindWhatIsQueued) {
    ScriptedSocket socket(&m_manager, m_clock);
    ASSERT_EQ(socket.Bind(0, false), 0);
    socket.pretendAll = true;
    Owner owner;
    // The range joins the owner's ordinary queue, so this datagram keeps its place ahead of all
    // the copies.
    Send(socket, &owner, "first", 5000);
    socket.SendToPortRange(&owner, "x", 1, LoopbackHost(7000), 0);
    socket.HandlePollEvents(POLLOUT);
    EXPECT_EQ(socket.attemptedPorts,
              (std::vector<uint16_t>{5000, 7000, 7002, 7003, 7004, 7005, 7001}));
}

TEST_F(USocketTest, OwnersTakeTurnsOneDatagramPerPass) {
    UdpReceiver receiver;
    MacSocket socket(&m_manager, m_clock);
    ASSERT_EQ(socket.Bind(0, false), 0);
    Owner a;
    Owner b;
    Send(socket, &a, "A1", receiver.Port());
    Send(socket, &a, "A2", receiver.Port());
    Send(socket, &a, "A3", receiver.Port());
    Send(socket, &b, "B1", receiver.Port());
    // A null owner is valid and gets a queue and a turn of its own, like any other.
    Send(socket, nullptr, "N1", receiver.Port());
    Send(socket, nullptr, "N2", receiver.Port());
    EXPECT_TRUE(socket.IsSendPending());

    EXPECT_GT(ProcessUntilReady(socket), 0);
    // The first pass takes A1, B1 and N1, the second A2 and N2 because B is empty, and the third
    // A3. All of it happens in one ready turn.
    EXPECT_EQ(receiver.Read(6), (std::vector<std::string>{"A1", "B1", "N1", "A2", "N2", "A3"}));
    EXPECT_FALSE(socket.IsSendPending());
    // -1 means that no record exists for the owner: a drained queue is removed and not kept with a
    // count of 0.
    EXPECT_EQ(socket.PendingCount(&a), -1);
    EXPECT_EQ(socket.PendingCount(nullptr), -1);
}

TEST_F(USocketTest, ReceivedDatagramsReachTheManagerAndSetTheLocalAddress) {
    NetworkInterfaces::SetNetworkInterfaceProviderForTesting([] {
        return std::vector<NetworkInterfaces::Entry>{{"eth0", IFF_UP, 0x0a000105}};
    });
    MacSocket socket(&m_manager, m_clock);
    ASSERT_EQ(socket.Bind(0, false), 0);
    const uint16_t port = socket.GetLocalPort();
    // Before anything has arrived, the address comes from the interface list: 0x0a000105 is
    // 10.0.1.5.
    EXPECT_EQ(socket.GetLocalAddress().ToString(), "10.0.1.5:" + std::to_string(port));

    UdpReceiver peer;
    peer.SendTo(kLoopback2, port, "to .2");
    EXPECT_GT(ProcessUntilReady(socket), 0);
    ASSERT_EQ(m_manager.received.size(), 1u);
    EXPECT_EQ(m_manager.received[0].bytes, "to .2");
    EXPECT_EQ(m_manager.received[0].socket, &socket);
    EXPECT_EQ(m_manager.received[0].sender.ToString(), "127.0.0.1:" + std::to_string(peer.Port()));
    // The address the datagram was sent to replaces the one taken from the interfaces; the port
    // stays the same.
    EXPECT_EQ(socket.GetLocalAddress().ToString(), "127.0.0.2:" + std::to_string(port));

    // Several waiting datagrams are all read in one poll; the last one's
    // destination wins.
    peer.SendTo(kLoopback2, port, "one");
    peer.SendTo(kLoopback, port, "two");
    m_manager.received.clear();
    for (int turn = 0; turn < 1000 && m_manager.received.size() < 2; ++turn) socket.Process();
    ASSERT_EQ(m_manager.received.size(), 2u);
    EXPECT_EQ(socket.GetLocalAddress().ToString(), "127.0.0.1:" + std::to_string(port));
}

TEST_F(USocketTest, LongDatagramIsCutToTheReceiveBuffer) {
    MacSocket socket(&m_manager, m_clock);
    ASSERT_EQ(socket.Bind(0, false), 0);
    UdpReceiver peer;
    peer.SendTo(kLoopback, socket.GetLocalPort(), std::string(4000, 'L'));
    ProcessUntilReady(socket);
    // One entry, not two: UDP discards the part of a datagram that does not fit and does not
    // deliver it with the next read.
    ASSERT_EQ(m_manager.received.size(), 1u);
    EXPECT_EQ(m_manager.received[0].bytes.size(), size_t(USocket::kReceiveBufferSize));
}

TEST_F(USocketTest, DatagramQueuedDuringReceiveWaitsForTheNextTurn) {
    UdpReceiver peer;
    MacSocket socket(&m_manager, m_clock);
    ASSERT_EQ(socket.Bind(0, false), 0);
    Owner owner;
    m_manager.onReceive = [&](USocket* s) {
        s->Send(&owner, "reply", 5, LoopbackHost(peer.Port()));
    };
    peer.SendTo(kLoopback, socket.GetLocalPort(), "ping");
    // Handles the read only. The reply queued by the callback must still be pending afterwards,
    // and the second call sends it.
    ProcessUntilReady(socket);
    EXPECT_EQ(socket.PendingCount(&owner), 1);
    EXPECT_TRUE(peer.NothingWaiting());
    ProcessUntilReady(socket);
    EXPECT_EQ(peer.Read(1), std::vector<std::string>{"reply"});
}

TEST_F(USocketTest, DatagramForPortZeroIsDroppedAndDoesNotStall) {
    UdpReceiver receiver;
    MacSocket socket(&m_manager, m_clock);
    ASSERT_EQ(socket.Bind(0, false), 0);
    Owner owner;
    Send(socket, &owner, "nowhere", 0);
    // A base port of 0 drops the entire range, including the copies whose own ports would not be
    // 0. No record is created for the owner, so the count below is -1.
    socket.SendToPortRange(&owner, "nowhere", 7, LoopbackHost(0), 30);
    EXPECT_EQ(socket.PendingCount(&owner), -1);
    EXPECT_FALSE(socket.IsSendPending());

    Send(socket, &owner, "somewhere", receiver.Port());
    ProcessUntilReady(socket);
    EXPECT_EQ(receiver.Read(1), std::vector<std::string>{"somewhere"});
}

TEST_F(USocketTest, SendFailuresDropOnlyTheFailedDatagramUnlessTheSocketWouldBlock) {
    const struct {
        const char* name;
        int step;
        // Whether the failed datagram is thrown away. EAGAIN and a result of 0 mean try later; the
        // listed hard errors cost only the datagram they hit.
        bool dropped;
    } cases[] = {
        {"EINVAL", EINVAL, true},
        {"EBADF", EBADF, true},
        {"EHOSTUNREACH", EHOSTUNREACH, true},
        {"EADDRNOTAVAIL", EADDRNOTAVAIL, true},
        {"EAGAIN", EAGAIN, false},
        {"returns 0", ScriptedSocket::kReturnZero, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdpReceiver receiver;
        ScriptedSocket socket(&m_manager, m_clock);
        ASSERT_EQ(socket.Bind(0, false), 0);
        Owner a;
        Owner b;
        Send(socket, &a, "A1", receiver.Port());
        Send(socket, &a, "A2", receiver.Port());
        Send(socket, &b, "B1", receiver.Port());
        // Only the first attempt, A1, is scripted; later ones really send.
        socket.script = {c.step};
        // Moves the clock off its earlier value, so an updated send time differs from the default
        // one that the other branch expects.
        m_clock.Advance(5s);

        socket.HandlePollEvents(POLLOUT);
        if (c.dropped) {
            // A1 is gone, the rest left in turn, and A's send time moved on.
            EXPECT_EQ(receiver.Read(2), (std::vector<std::string>{"B1", "A2"}));
            EXPECT_EQ(a.GetLastSend(), m_clock.Monotonic());
            EXPECT_FALSE(socket.IsSendPending());
        } else {
            // Nothing left; every queue is as it was and the flag stays set.
            EXPECT_EQ(socket.PendingCount(&a), 2);
            EXPECT_EQ(socket.PendingCount(&b), 1);
            EXPECT_TRUE(socket.IsSendPending());
            EXPECT_EQ(a.GetLastSend(), Clock::MonoTime{});
            socket.HandlePollEvents(POLLOUT);
            EXPECT_EQ(receiver.Read(3), (std::vector<std::string>{"A1", "B1", "A2"}));
        }
        EXPECT_EQ(socket.PendingCount(&a), -1);
        EXPECT_EQ(socket.PendingCount(&b), -1);
    }
}

TEST_F(USocketTest, PendingCountAndRemoveConnection) {
    ScriptedSocket socket(&m_manager, m_clock);
    ASSERT_EQ(socket.Bind(0, false), 0);
    socket.pretendAll = true;
    Owner a;
    Owner b;
    EXPECT_EQ(socket.PendingCount(&a), -1);
    Send(socket, &a, "1", 9);
    Send(socket, &a, "2", 9);
    Send(socket, &b, "3", 9);
    EXPECT_EQ(socket.PendingCount(&a), 2);

    // Discards both of the owner's datagrams and its record; b's queue is not touched.
    socket.RemoveConnection(&a);
    EXPECT_EQ(socket.PendingCount(&a), -1);
    EXPECT_EQ(socket.PendingCount(&b), 1);
    socket.HandlePollEvents(POLLOUT);
    // Only b's datagram is attempted, which shows that nothing of a's was left behind.
    EXPECT_EQ(socket.attemptedPorts.size(), 1u);
    EXPECT_EQ(b.hooks, 1);
    EXPECT_EQ(socket.PendingCount(&b), -1);
}

TEST_F(USocketTest, EmptyHookMayQueueMoreAndKeepItsRecord) {
    ScriptedSocket socket(&m_manager, m_clock);
    ASSERT_EQ(socket.Bind(0, false), 0);
    socket.pretendAll = true;
    Owner a;
    int refills = 1;
    a.onEmpty = [&] {
        // Refills once. The first call queues "again" and the second finds the counter at 0, so
        // the exchange ends.
        if (refills-- > 0)
            socket.Send(&a, "again", 5, LoopbackHost(2222));
    };
    Send(socket, &a, "first", 1111);
    socket.HandlePollEvents(POLLOUT);
    // Both leave within one event: sending 1111 empties the queue, the hook refills it, and the
    // same round carries on with 2222. The record is removed only after the second hook call adds
    // nothing.
    EXPECT_EQ(socket.attemptedPorts, (std::vector<uint16_t>{1111, 2222}));
    EXPECT_EQ(a.hooks, 2);
    EXPECT_EQ(socket.PendingCount(&a), -1);
    EXPECT_FALSE(socket.IsSendPending());
}

TEST_F(USocketTest, SendNowBypassesTheQueues) {
    UdpReceiver receiver;
    MacSocket socket(&m_manager, m_clock);
    ASSERT_EQ(socket.Bind(0, false), 0);
    Owner a;
    Send(socket, &a, "queued", receiver.Port());
    // Goes out at once without a Process() turn, while the queued datagram stays where it is. The
    // second call below shows that an owner's queue is not needed either.
    socket.SendNow("fin", 3, LoopbackHost(receiver.Port()));
    EXPECT_EQ(receiver.Read(1), std::vector<std::string>{"fin"});
    socket.RemoveConnection(&a);
    socket.SendNow("fin", 3, LoopbackHost(receiver.Port()));
    EXPECT_EQ(receiver.Read(1), std::vector<std::string>{"fin"});
}

TEST_F(USocketTest, BindChoosesTheLocalAddressFromTheInterfaces) {
    using Entries = std::vector<NetworkInterfaces::Entry>;
    const unsigned lo = IFF_UP | IFF_LOOPBACK;
    const struct {
        const char* name;
        Entries entries;
        const char* address;
    } cases[] = {
        {"first en<number>",
         {{"lo0", lo, kLoopback}, {"en0", IFF_UP, 0x0a000105}, {"en1", IFF_UP, 0x0a000207}},
         "10.0.1.5"},
        {"en<number> before an earlier other",
         {{"bridge0", IFF_UP, 0x0a000301}, {"en1", IFF_UP, 0x0a000207}},
         "10.0.2.7"},
        {"first not loopback",
         {{"lo0", lo, kLoopback}, {"bridge0", IFF_UP, 0x0a000301}},
         "10.0.3.1"},
        {"linux names", {{"lo", lo, kLoopback}, {"enp3s0", IFF_UP, 0xc0a80114}}, "192.168.1.20"},
        {"only loopback", {{"lo0", lo, kLoopback}}, "0.0.0.0"},
        {"none", {}, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        // Must be in place before Bind(), which picks the address.
        NetworkInterfaces::SetNetworkInterfaceProviderForTesting([&] { return c.entries; });
        MacSocket socket(&m_manager, m_clock);
        ASSERT_EQ(socket.Bind(0, false), 0);
        EXPECT_NE(socket.GetLocalPort(), 0);
        EXPECT_EQ(socket.GetLocalAddress().ToString(),
                  std::string(c.address) + ":" + std::to_string(socket.GetLocalPort()))
            << c.name;
    }
}

TEST_F(USocketTest, BindFailureAndClosedSocket) {
    MacSocket first(&m_manager, m_clock);
    ASSERT_EQ(first.Bind(0, true), 0);
    MacSocket second(&m_manager, m_clock);
    // The port is already held by first, so the bind fails and leaves the second socket without a
    // descriptor.
    EXPECT_EQ(second.Bind(first.GetLocalPort(), false), -1);
    EXPECT_FALSE(second.IsValid());
    // A socket that is not open reports 0, the same as one with nothing ready, and asks for no
    // poll events.
    EXPECT_EQ(second.Process(), 0);
    EXPECT_EQ(second.PollEvents(), 0);

    Owner a;
    Send(first, &a, "kept", 9);
    first.Close();
    EXPECT_FALSE(first.IsValid());
    // Pending means that the socket wants to write, so it turns false on close even though the
    // owner's datagram is still counted.
    EXPECT_FALSE(first.IsSendPending());
    EXPECT_EQ(first.PendingCount(&a), 1);  // closing does not empty the queues
    EXPECT_EQ(first.Process(), 0);
}

}  // namespace
}  // namespace vyra
