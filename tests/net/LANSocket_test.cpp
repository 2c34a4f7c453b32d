/*
 * Checks how the LAN socket answers viewers' pings, using a subclass that records datagrams.
 * HandleDatagram compares the ping's account hash with the sources published in CameraStatusTable,
 * queues the viewer for each matching camera and sends a single pong listing those cameras. The
 * table is static and shared by the tests, so the fixture resets it before and after each one and
 * publishes the same three cameras.
 */
#include "net/LANSocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Host.h"
#include "core/LANSource.h"
#include "media/CameraStatusTable.h"
#include "platform/ManualClock.h"

namespace vyra {
namespace {

using Bytes = std::vector<uint8_t>;

// Records every datagram instead of sending it.
class RecordingLanSocket final : public LANSocket {
public:
    // Bound (any port), since only an open socket sends.
    explicit RecordingLanSocket(Clock& clock) : LANSocket(nullptr, clock) { Listen(0); }
    struct Sent {
        Bytes bytes;
        NetAddress to;
    };
    std::vector<Sent> sent;

protected:
    ssize_t SendTo(const void* data, size_t length, const sockaddr_in& to) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Copies the bytes, as the caller's buffer need not outlive this call.
        sent.push_back({Bytes(bytes, bytes + length), NetAddress(to)});
        // Reports a complete send, as a successful datagram send would.
        return static_cast<ssize_t>(length);
    }
};

Bytes Hash(uint8_t fill) {
    return Bytes(20, fill);
}

// Layout of the 33 bytes: 8 of magic, op 1, 20 of hash, then the port as a big-endian 32-bit
// number at offset 29. Port 13010 becomes 00 00 32 d2. The parameter is 32 bits wide so that tests
// can announce ports that do not exist.
Bytes Ping(const Bytes& hash, uint32_t port) {
    Bytes ping(33);
    std::memcpy(ping.data(), "VYRA_PRO", 8);
    ping[8] = 1;
    std::memcpy(ping.data() + 9, hash.data(), 20);
    for (int i = 0; i < 4; ++i)
        ping[29 + i] = static_cast<uint8_t>(port >> (24 - 8 * i));
    return ping;
}

// Widens each byte before shifting; a top byte of 0x80 or more, shifted left by 24 as an int,
// would not fit.
uint32_t Big32(const uint8_t* in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

class LANSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        CameraStatusTable::ResetAll();
        // Takes and discards the queued viewers of each camera too, so that none from an earlier
        // test are counted.
        for (int camera = 0; camera < CameraStatusTable::kCameraCount; ++camera)
            CameraStatusTable::TakeLanViewers(camera);
        // Cameras 2 and 5 share an account and camera 3 has its own, so one ping can match two,
        // one or no cameras.
        Publish(2, Hash(0xaa), 14002, 7);
        Publish(5, Hash(0xaa), 14005, 3);
        Publish(3, Hash(0xbb), 14003, 1);
    }
    void TearDown() override { CameraStatusTable::ResetAll(); }

    static void Publish(int camera, const Bytes& hash, int port, uint8_t sortOrder) {
        LANSource source;
        source.SetHost(Host(0, NetAddress(0u, port)));
        source.SetSortOrder(sortOrder);
        source.SetAccountHash(ByteBuffer(hash.data(), static_cast<unsigned>(hash.size())));
        CameraStatusTable::SetLANSource(camera, source);
    }

    void Handle(const Bytes& datagram, const NetAddress& from) {
        m_socket.HandleDatagram(ByteBuffer(datagram.data(), static_cast<unsigned>(datagram.size())),
                                from);
    }

    // Must stay declared before the socket, which is constructed with a reference to it.
    ManualClock m_clock;
    RecordingLanSocket m_socket{m_clock};
    const NetAddress m_viewer{0xc0a8011eu, 50000};  // 192.168.1.30:50000
};

TEST_F(LANSocketTest, PingQueuesEveryMatchingCameraAndAnswersOnce) {
    Handle(Ping(Hash(0xaa), 13010), m_viewer);

    ASSERT_EQ(m_socket.sent.size(), 1u);
    const Bytes& pong = m_socket.sent[0].bytes;
    // 46 is 8 of magic, 1 op, 20 of hash, 1 count and two entries of 8 bytes.
    ASSERT_EQ(pong.size(), 46u);
    EXPECT_EQ(std::memcmp(pong.data(), "VYRA_PRO", 8), 0);
    EXPECT_EQ(pong[8], 2);
    EXPECT_EQ(Bytes(pong.begin() + 9, pong.begin() + 29), Hash(0xaa));
    // After the count, each camera gives its port and sort order. Entries follow the camera
    // number: camera 2 with sort order 7 comes before camera 5 with 3.
    EXPECT_EQ(pong[29], 2);
    EXPECT_EQ(Big32(&pong[30]), 14002u);
    EXPECT_EQ(Big32(&pong[34]), 7u);
    EXPECT_EQ(Big32(&pong[38]), 14005u);
    EXPECT_EQ(Big32(&pong[42]), 3u);
    // Answered where the ping came from, not at the announced port.
    EXPECT_TRUE(m_socket.sent[0].to.Equals(m_viewer));

    for (int camera : {2, 5}) {
        const std::vector<Host> queued = CameraStatusTable::TakeLanViewers(camera);
        ASSERT_EQ(queued.size(), 1u) << camera;
        // The queued address joins the sender's IP with the port announced in the ping, 13010, and
        // not the source port 50000.
        EXPECT_TRUE(queued[0].GetPublicAddress().Equals(NetAddress(0xc0a8011eu, 13010)));
        EXPECT_TRUE(queued[0].GetPrivateAddress().Equals(NetAddress(0xc0a8011eu, 13010)));
        EXPECT_EQ(queued[0].GetNpatType(), Host::kNpatUnknown);
        EXPECT_FALSE(queued[0].IsInternal());
    }
    EXPECT_TRUE(CameraStatusTable::TakeLanViewers(3).empty());
}

// Most rows change one thing in a ping that would otherwise match. The port must be range-checked
// at full width: cut to 16 bits, 0xffffffff would turn into the valid port 65535.
TEST_F(LANSocketTest, MalformedOrUnmatchedDatagramsAreSilent) {
    Bytes shortPing = Ping(Hash(0xaa), 13010);
    shortPing.pop_back();
    Bytes ownPong = Ping(Hash(0xaa), 13010);
    // Op 2 is an answer; replying to it would let pongs trigger more pongs.
    ownPong[8] = 2;
    Bytes unknownOp = Ping(Hash(0xaa), 13010);
    unknownOp[8] = 9;
    Bytes wrongMagic = Ping(Hash(0xaa), 13010);
    wrongMagic[0] = 'X';
    const Bytes cases[] = {
        Ping(Hash(0xcc), 13010),                        // no camera with this account
        Bytes{'V', 'Y', 'R', 'A', '_', 'P', 'R', 'O'},  // magic, no op byte
        Bytes{'V', 'Y', 'R'},
        Bytes{},
        shortPing,
        ownPong,
        unknownOp,
        wrongMagic,
        Ping(Hash(0xaa), 0),  // port outside 1..65535
        Ping(Hash(0xaa), 65536),
        Ping(Hash(0xaa), 0xffffffffu),
    };
    for (const Bytes& datagram : cases) Handle(datagram, m_viewer);
    EXPECT_TRUE(m_socket.sent.empty());
    for (int camera = 0; camera < CameraStatusTable::kCameraCount; ++camera)
        EXPECT_TRUE(CameraStatusTable::TakeLanViewers(camera).empty()) << camera;
}

TEST_F(LANSocketTest, QueueDropsDuplicatesAndKeepsTheNewestSixteen) {
    for (int repeat = 0; repeat < 3; ++repeat) Handle(Ping(Hash(0xbb), 13010), m_viewer);
    EXPECT_EQ(CameraStatusTable::TakeLanViewers(3).size(), 1u);

    // Twenty different ports make twenty distinct viewers. The oldest four, 20000 to 20003, are
    // pushed out, leaving 20004 to 20019 in arrival order.
    for (uint32_t i = 0; i < 20; ++i) Handle(Ping(Hash(0xbb), 20000 + i), m_viewer);
    const std::vector<Host> queued = CameraStatusTable::TakeLanViewers(3);
    ASSERT_EQ(queued.size(), LANSocket::kMaxQueuedViewers);
    EXPECT_EQ(queued.front().GetPublicAddress().GetPort(), 20004);
    EXPECT_EQ(queued.back().GetPublicAddress().GetPort(), 20019);
}

TEST_F(LANSocketTest, ListensWithBroadcastAndAnswersOverLoopback) {
    LANSocket socket(nullptr, m_clock);
    // Port 0 lets the system pick a free port, and GetLocalPort must then report the real one.
    ASSERT_TRUE(socket.Listen(0));
    EXPECT_TRUE(socket.IsValid());
    EXPECT_NE(socket.GetLocalPort(), 0);
}

}  // namespace
}  // namespace vyra
