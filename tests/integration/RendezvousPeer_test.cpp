// The rendezvous test peer's choice of camera: replies go to the camera
// that pinged last, unless a request names the account of the camera it is
// for, when it goes to that camera's last ping even after another camera
// (another process's, with another account) pinged since.
#include "peers/RendezvousPeer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "peers/LoopbackUdpSocket.h"

namespace vyra::test {
namespace {

using namespace std::chrono_literals;

// A stand-in camera: a loopback socket that pings server 0 by hand.
class PingingCamera {
public:
    explicit PingingCamera(uint8_t account) : m_fd(OpenLoopbackUdpSocket(m_port)) {
        m_account.fill(account);
    }
    ~PingingCamera() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PingingCamera(const PingingCamera&) = delete;
    PingingCamera& operator=(const PingingCamera&) = delete;

    // The 49-byte header (account, run id, local address, opcode) and the
    // ping's 13 bytes of fields, to server 0 on its port.
    bool Ping(uint16_t serverPort) const {
        std::vector<uint8_t> ping(62, 0);
        std::copy(m_account.begin(), m_account.end(), ping.begin());
        ping[48] = PeerOps::kPing;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(0x7f000001);
        server.sin_port = htons(serverPort);
        return ::sendto(m_fd, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr*>(&server),
                        sizeof server) == static_cast<ssize_t>(ping.size());
    }
    // Whether a datagram of length bytes came within a second (pongs aside).
    bool Got(size_t length) const {
        const auto end = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            uint8_t buffer[1536];
            while (true) {
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (n < 0)
                    break;
                if (static_cast<size_t>(n) == length)
                    return true;
            }
        }
        return false;
    }
    const PeerId& Account() const { return m_account; }
    uint16_t Port() const { return m_port; }

private:
    uint16_t m_port = 0;
    int m_fd;
    PeerId m_account{};
};

TEST(RendezvousPeerTest, ARequestNamingAnAccountGoesToThatCamera) {
    RendezvousPeer peer;
    ASSERT_TRUE(peer.Start());
    PingingCamera ours(0x11), foreign(0x22);
    ASSERT_TRUE(ours.Ping(peer.MainPort(0)));
    ASSERT_FALSE(peer.WaitFor(WithOpcode(PeerOps::kPing, 0), 1, 2s).empty());
    peer.Clear();
    ASSERT_TRUE(foreign.Ping(peer.MainPort(0)));
    ASSERT_FALSE(peer.WaitFor(WithOpcode(PeerOps::kPing, 0), 1, 2s).empty());

    const PeerAddress viewer = LoopbackAddress(10, 40000);
    // 41 bytes of reply header, the viewer's two addresses, its NAT type and
    // a relay count of 0.
    constexpr size_t kPierceLength = 41 + 16 + 2;
    SendOptions toOurs;
    toOurs.toAccount = ours.Account();
    ASSERT_TRUE(peer.SendPierceRequest(0, PeerHost{viewer, viewer}, 255, {}, {}, toOurs));
    EXPECT_TRUE(ours.Got(kPierceLength));
    ASSERT_TRUE(peer.SendPierceRequest(0, PeerHost{viewer, viewer}, 255, {}, {}));
    EXPECT_TRUE(foreign.Got(kPierceLength));
    SendOptions toNobody;
    toNobody.toAccount.emplace().fill(0x33);
    EXPECT_FALSE(peer.SendPierceRequest(0, PeerHost{viewer, viewer}, 255, {}, {}, toNobody));
    peer.Stop();
}

}  // namespace
}  // namespace vyra::test
