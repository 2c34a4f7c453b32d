// The source's reliable UDP transport against the test viewer on 127.0.0.1:
// the handshake, keep-alive and time-out rules, the message layer's chunking,
// gap reports and window, and messages through a lossy forwarder. Every
// time rule runs on one manual clock shared by the manager, the viewer and
// the forwarder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "core/AppSettings.h"
#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/Host.h"
#include "core/HostName.h"
#include "core/NetAddress.h"
#include "core/SettingsStore.h"
#include "media/CameraStatusTable.h"
#include "net/ClientConnection.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "net/USocket.h"
#include "peers/LossyForwarder.h"
#include "peers/TestViewer.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/UserDefaults.h"
#include "support/ByteConversions.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using test::LossyForwarder;
using test::TestViewer;
using Bytes = TestViewer::Bytes;
using Range = TestViewer::Range;

// The loopback address as one number with the first octet in the top byte: 0x7f is 127, so this
// reads 127.0.0.1.
constexpr uint32_t kLoopback = 0x7f000001;
constexpr int kCamera = 1;

// The factor 7 is odd, so the bytes repeat only after 256 steps, and 1024 is a multiple of that.
// Without the i >> 10 term each kilobyte chunk would be identical. With it, byte 0 is seed and
// byte 1024 is seed + 7168 + 1, which is seed + 1 in eight bits, so neighbouring chunks that were
// swapped or repeated show up in a comparison.
Bytes Pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 10));
    return bytes;
}

using test::Span;
using test::ToBuffer;
using test::ToBytes;

// The result is negative when the arguments are in the wrong order, and parts of a millisecond are
// cut off. The tests advance the clock in whole milliseconds, so nothing is lost here.
int64_t Ms(Clock::MonoTime later, Clock::MonoTime earlier) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count();
}

// The chunk index of a received OP_CHUNK_DATA.
uint32_t ChunkIndex(const TestViewer::Datagram& chunk) {
    // A chunk payload starts with the 20-byte message hash, and the index follows in big-endian
    // order. There is no length check, so the caller must pass a datagram that really is a chunk.
    return TestViewer::Big32(chunk.Payload().data() + 20);
}

// What a session saw, kept apart from the session: the manager deletes a
// session in the same turn in which it closes.
struct SessionLog {
    // A list and not a flag, so that a second call of the hook makes the comparison with {true} or
    // {false} fail. The closings are kept the same way.
    std::vector<bool> accepts;
    std::optional<Clock::MonoTime> acceptTime;
    std::vector<int> closings;
    std::optional<Clock::MonoTime> closingTime;
    std::vector<Bytes> messages;
    std::vector<Bytes> datagrams;
    // Read at each message and datagram. It is copied from RecordingParts when the session is
    // created, so a test must set it there before the viewer is accepted.
    bool echo = false;
};

// Records every hook and, when asked, sends each message and datagram back.
// Like a real session it closes when the handshake fails or the transport
// gives up.
class RecordingSession final : public ClientConnection {
public:
    // The session holds only a reference to its log, so the log must outlive it. RecordingParts
    // owns the log for that reason.
    RecordingSession(USocket* socket, MacConnectionManager& manager, SessionLog& log, Clock& clock)
        : ClientConnection(socket, &manager), m_log(log), m_clock(clock) {}

    void SendConnectRequest(USocket*, const Host&, int) override {}
    void OnConnect(bool) override {}
    void OnAccept(bool ok) override {
        m_log.accepts.push_back(ok);
        // The time and result are written before Close, because the session may not last beyond
        // this turn and the tests read only the log afterwards.
        m_log.acceptTime = m_clock.Monotonic();
        if (!ok)
            Close();
    }
    void OnClosing(int reason) override {
        m_log.closings.push_back(reason);
        m_log.closingTime = m_clock.Monotonic();
        Close();
    }
    // The echo is sent from inside the hook, so with echo on the session queues an outgoing
    // message while it is still handling a received datagram. The messages go back in the order
    // they arrived.
    void OnMessage(const ByteBuffer& message) override {
        m_log.messages.push_back(ToBytes(message));
        if (m_log.echo)
            SendMessage(message);
    }
    void OnDatagram(const ByteBuffer& payload) override {
        m_log.datagrams.push_back(ToBytes(payload));
        if (m_log.echo)
            SendDatagram(payload);
    }

private:
    SessionLog& m_log;
    Clock& m_clock;
};

// The factory the manager uses to make its sessions. It replaces the real session with one that
// records, and gives it the same clock the manager runs on.
class RecordingParts final : public NetworkParts {
public:
    explicit RecordingParts(Clock& clock) : NetworkParts(clock) {}
    std::unique_ptr<ClientConnection> CreateSession(USocket* socket, MacConnectionManager& manager,
                                                    int) override {
        // The log has to exist before the session, whose constructor binds a reference to it.
        logs.push_back(std::make_unique<SessionLog>());
        logs.back()->echo = echo;
        return std::make_unique<RecordingSession>(socket, manager, *logs.back(), GetClock());
    }
    // One log per session in order of creation, kept after the session is gone. The unique_ptr
    // matters: when the vector grows, the logs stay where they are and the references in the
    // sessions remain valid.
    std::vector<std::unique_ptr<SessionLog>> logs;
    bool echo = false;
};

// The fixture drives the manager, the viewer and an optional forwarder by hand in one thread.
// Datagrams travel over real loopback sockets, but time passes only when Turn advances the clock,
// so a test of 70 seconds takes far less real time.
class ReliableUdpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_env.IsReady());
        // Cameras are stored in order: camera 0 must exist before camera 1.
        ASSERT_TRUE(m_env.SaveCameras(kCamera));
        m_manager = std::make_unique<MacConnectionManager>(kCamera, m_parts);
        ASSERT_TRUE(m_manager->GetMainSocket()->IsValid());
        // ExpectSourceHeader compares 20 bytes of the account hash, and the test of bad hashes
        // cuts and changes the alternate one by position, so both lengths are settled here. A
        // failed ASSERT in SetUp keeps the test body from running.
        ASSERT_EQ(20u, m_manager->GetAccountHash().Length());
        ASSERT_EQ(20u, m_manager->GetAlternateAccountHash().Length());
    }
    // Destroys the manager and its sessions while the logs, the clock and the camera environment
    // they use still exist.
    void TearDown() override { m_manager.reset(); }

    uint16_t SourcePort() const { return m_manager->GetMainSocket()->GetLocalPort(); }

    std::unique_ptr<TestViewer> MakeViewer(std::optional<NetAddress> privateAddress = {}) {
        // With a forwarder the viewer must aim at it and not at the source, so a test that wants
        // one has to create m_forwarder before it calls this.
        const uint16_t port = m_forwarder ? m_forwarder->ViewerFacingPort() : SourcePort();
        auto viewer = std::make_unique<TestViewer>(
            Span(m_manager->GetAccountHash()), Span(m_manager->GetAlternateAccountHash()),
            NetAddress(kLoopback, port), m_clock, privateAddress);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(viewer->IsValid());
        return viewer;
    }

    // The manager accepts the viewer as a LAN party, seen where its
    // datagrams come from (the forwarder, when there is one).
    void AcceptViewer(const TestViewer& viewer) {
        // With a forwarder in between, the source receives the viewer's datagrams from the
        // forwarder's port. Registering the viewer's own port would describe a sender the source
        // never sees.
        const uint16_t seenPort = m_forwarder ? m_forwarder->SourceFacingPort() : viewer.Port();
        m_manager->Accept(
            Host(Host::kNpatUnknown, NetAddress(kLoopback, seenPort), viewer.PrivateAddress()),
            Host(), {}, ByteBuffer());
    }

    // One turn of every side, then the clock moves on.
    void Turn(TestViewer& viewer, std::chrono::milliseconds step = 10ms, bool tickViewer = true) {
        // The order lets a datagram and its answer cross within one turn. The manager sends, the
        // first pump carries that to the viewer, the viewer reads and replies, and the second pump
        // carries the reply back for the manager's next tick. The clock moves last, so everything
        // in a turn bears the same time.
        m_manager->Tick();
        if (m_forwarder)
            m_forwarder->Pump();
        // With tickViewer false the viewer still reads what arrives, but its timers stand still.
        // The tests use this to make it fall silent, since its keep-alives stop.
        if (tickViewer)
            viewer.Tick();
        viewer.Poll(0);
        if (m_forwarder)
            m_forwarder->Pump();
        m_clock.Advance(step);
    }

    // Turns until done() holds or limit of clock time has passed.
    template <typename Done>
    bool RunUntil(TestViewer& viewer, Done done, std::chrono::milliseconds limit,
                  std::chrono::milliseconds step = 10ms, bool tickViewer = true) {
        // The condition is tested before the deadline, so one met during the last turn still
        // counts, and one that already holds costs no turn. The deadline itself is included: a
        // limit of 3 s in steps of 50 ms gives 61 turns, at 0, 50 and so on up to 3000 ms. A
        // condition that is never true simply lets that much time pass.
        const Clock::MonoTime end = m_clock.Monotonic() + limit;
        while (!done()) {
            if (m_clock.Monotonic() > end)
                return false;
            Turn(viewer, step, tickViewer);
        }
        return true;
    }

    // Turns at 1 ms until nothing new has reached the viewer for a while.
    void Settle(TestViewer& viewer) {
        size_t seen = viewer.Received().size();
        // Eight turns in a row without a new datagram end the wait, and an arrival starts the
        // count again. The cap of 500 turns holds the wait to 500 ms of clock time, below the 1000
        // ms after which the source repeats itself, so one call seldom mixes a retry into the
        // replies a test is counting.
        for (int quiet = 0, turn = 0; quiet < 8 && turn < 500; ++turn) {
            Turn(viewer, 1ms);
            quiet = viewer.Received().size() == seen ? quiet + 1 : 0;
            seen = viewer.Received().size();
        }
    }

    void Connect(TestViewer& viewer) {
        // The source has to know the viewer first: accepting creates the session and its log,
        // which the condition below reads, and starts the pierces that the viewer's handshake
        // follows.
        AcceptViewer(viewer);
        viewer.Connect();
        // Both sides are awaited because they finish at different moments: the source when the
        // viewer's OP_SYN arrives, the viewer when it gets the OP_SYN_ACK.
        ASSERT_TRUE(RunUntil(
            viewer, [&] { return viewer.IsConnected() && !Log().accepts.empty(); }, 5s));
        ASSERT_EQ(std::vector<bool>{true}, Log().accepts);
        ASSERT_TRUE(Session().IsConnected());
    }

    // The newest session. The cast holds because RecordingParts makes no other type. Call this
    // only while a session is open: with a count of 0 the index would be -1, and a reference kept
    // from earlier ends with its session.
    RecordingSession& Session() {
        return static_cast<RecordingSession&>(
            m_manager->GetSession(m_manager->GetSessionCount() - 1));
    }
    // The newest log. Unlike Session, it can still be read after the session has closed, but one
    // viewer must have been accepted before.
    SessionLog& Log() { return *m_parts.logs.back(); }

    // The message request of the source's current message, once it arrived.
    const TestViewer::Datagram* AwaitRequest(TestViewer& viewer) {
        // The result of the wait is ignored, because a request that never came shows as the null
        // pointer below. After retries the latest request is returned.
        RunUntil(
            viewer, [&] { return viewer.CountReceived(TestViewer::kSendMsgRequest) > 0; }, 2s, 1ms);
        const auto requests = viewer.ReceivedWith(TestViewer::kSendMsgRequest);
        return requests.empty() ? nullptr : requests.back();
    }

    // Chunk indices the viewer got, in arrival order, then forgets them.
    std::vector<uint32_t> TakeChunkIndices(TestViewer& viewer) {
        std::vector<uint32_t> indices;
        for (const TestViewer::Datagram* chunk : viewer.ReceivedWith(TestViewer::kChunkData))
            indices.push_back(ChunkIndex(*chunk));
        // This drops datagrams of every opcode, not just the chunks, so a test that also wants gap
        // reports or OP_DONE must look at them first.
        viewer.ClearReceived();
        return indices;
    }

    // The source's header: account hash, address record, opcode.
    void ExpectSourceHeader(const TestViewer::Datagram& datagram, uint8_t op) {
        // A fatal check, since the lines below read up to byte 28. It leaves only this helper, not
        // the calling test.
        ASSERT_GE(datagram.bytes.size(), TestViewer::kHeaderSize);
        const ByteBuffer& hash = m_manager->GetAccountHash();
        EXPECT_TRUE(std::equal(hash.Data(), hash.Data() + 20, datagram.bytes.begin()));
        // The address record is bytes 20 to 27: four for the address, four for the port with the
        // upper two zero. Port 50000 is 0xC350 and appears as 0, 0, 0xC3, 0x50. The address bytes
        // are not compared here, because they change once the source has heard from the viewer.
        EXPECT_EQ(0, datagram.bytes[24]);
        EXPECT_EQ(0, datagram.bytes[25]);
        EXPECT_EQ(SourcePort(), datagram.bytes[26] << 8 | datagram.bytes[27]);
        EXPECT_EQ(op, datagram.bytes[28]);
    }

    // The order of these members matters. The environment and the parts take the clock in their
    // initialisers, so it comes first, and members are destroyed from the bottom up, so the
    // manager goes before the things it uses.
    ManualClock m_clock;
    test::CameraTestEnvironment m_env{m_clock, "reliable-udp-test"};
    RecordingParts m_parts{m_clock};
    // Null in all tests but the lossy one. MakeViewer, AcceptViewer and Turn each check it and go
    // directly to the source when it is not there.
    std::unique_ptr<LossyForwarder> m_forwarder;
    std::unique_ptr<MacConnectionManager> m_manager;
};

// --- Handshake, keep-alive, time-out ---

TEST_F(ReliableUdpTest, HandshakeConnectsWithTheSourceHeaderByteForByte) {
    auto viewer = MakeViewer();
    Connect(*viewer);

    // Pierces came before the viewer's OP_SYN; then OP_SYN_ACK. Each is the
    // header alone, from the main socket.
    const auto pierces = viewer->ReceivedWith(TestViewer::kPierce);
    ASSERT_FALSE(pierces.empty());
    EXPECT_EQ(TestViewer::kHeaderSize, pierces[0]->bytes.size());
    ExpectSourceHeader(*pierces[0], TestViewer::kPierce);
    EXPECT_EQ(SourcePort(), pierces[0]->fromPort);
    const auto synAcks = viewer->ReceivedWith(TestViewer::kSynAck);
    // The number of pierces depends on when the viewer's OP_SYN arrives, so above only their
    // presence is required. The answer to one OP_SYN must be exactly one datagram.
    ASSERT_EQ(1u, synAcks.size());
    EXPECT_EQ(TestViewer::kHeaderSize, synAcks[0]->bytes.size());
    ExpectSourceHeader(*synAcks[0], TestViewer::kSynAck);
    // Once the viewer's datagram arrived, the record is the address it was
    // sent to.
    const Bytes loopbackRecord = {127,
                                  0,
                                  0,
                                  1,
                                  0,
                                  0,
                                  static_cast<uint8_t>(SourcePort() >> 8),
                                  static_cast<uint8_t>(SourcePort())};
    EXPECT_EQ(loopbackRecord,
              Bytes(synAcks[0]->bytes.begin() + 20, synAcks[0]->bytes.begin() + 28));

    // Raw datagrams both ways: the header, OP_RAW_DATA, then the payload.
    const Bytes up = Pattern(300, 1);
    viewer->SendDatagram(up);
    const Bytes down = Pattern(700, 2);
    ASSERT_TRUE(RunUntil(
        *viewer, [&] { return !Log().datagrams.empty(); }, 1s, 1ms));
    EXPECT_EQ(std::vector<Bytes>{up}, Log().datagrams);
    Session().SendDatagram(ToBuffer(down));
    ASSERT_TRUE(RunUntil(
        *viewer, [&] { return !viewer->Datagrams().empty(); }, 1s, 1ms));
    EXPECT_EQ(down, viewer->Datagrams().front());
    const auto raw = viewer->ReceivedWith(TestViewer::kRawData);
    ASSERT_EQ(1u, raw.size());
    EXPECT_EQ(TestViewer::kHeaderSize + down.size(), raw[0]->bytes.size());
    ExpectSourceHeader(*raw[0], TestViewer::kRawData);
}

TEST_F(ReliableUdpTest, AMissingOrWrongAlternateHashEndsTheAcceptWithFalse) {
    Bytes wrong(Span(m_manager->GetAlternateAccountHash()).begin(),
                Span(m_manager->GetAlternateAccountHash()).end());
    // Flips a single bit and leaves the length alone, so this case can be refused only by
    // comparing the contents.
    wrong[7] ^= 0x40;
    const Bytes nineteen(wrong.begin(), wrong.begin() + 19);
    struct Case {
        const char* name;
        Bytes synPayload;
    };
    const Case cases[] = {
        {"no hash at all", {}},
        {"a short hash", Bytes(wrong.begin(), wrong.begin() + 10)},
        {"one byte short", nineteen},
        {"a wrong hash", wrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = MakeViewer();
        viewer->SetSynPayload(c.synPayload);
        AcceptViewer(*viewer);
        // Bound before the handshake runs, because the refused session is deleted while its log
        // stays. Each round of the loop gets a new session and thus a new log.
        SessionLog& log = Log();
        viewer->Connect();
        ASSERT_TRUE(RunUntil(
            *viewer, [&] { return !log.accepts.empty(); }, 5s));
        EXPECT_EQ(std::vector<bool>{false}, log.accepts);
        EXPECT_EQ(0u, viewer->CountReceived(TestViewer::kSynAck));
        EXPECT_FALSE(viewer->IsConnected());
        // Lets the manager finish removing the closed session. The wait may fail without a message
        // here, as the next line checks the same count.
        RunUntil(
            *viewer, [&] { return m_manager->GetSessionCount() == 0; }, 100ms);
        EXPECT_EQ(0u, m_manager->GetSessionCount());
    }
}

// The viewer is accepted but never calls Connect, so the source gets no OP_SYN and keeps piercing
// until it runs out of tries.
TEST_F(ReliableUdpTest, PiercingGivesUpAfterThirtyTriesOneSecondApart) {
    auto viewer = MakeViewer();
    AcceptViewer(*viewer);
    const Clock::MonoTime start = m_clock.Monotonic();
    // The viewer never answers.
    ASSERT_TRUE(RunUntil(
        *viewer, [&] { return !Log().accepts.empty(); }, 40s, 50ms, false));
    EXPECT_EQ(std::vector<bool>{false}, Log().accepts);
    // Three more seconds, enough for further tries at one per second, show that piercing has
    // really stopped and that accepts stayed the only report.
    RunUntil(
        *viewer, [] { return false; }, 3s, 50ms, false);

    const auto pierces = viewer->ReceivedWith(TestViewer::kPierce);
    ASSERT_EQ(30u, pierces.size());
    EXPECT_LE(Ms(pierces.front()->when, start), 100);
    for (size_t i = 1; i < pierces.size(); ++i) {
        EXPECT_GE(Ms(pierces[i]->when, pierces[i - 1]->when), 1000);
        EXPECT_LE(Ms(pierces[i]->when, pierces[i - 1]->when), 1100);
    }
    // The bounds allow the failure to be reported together with the last try or one full interval
    // after it, plus a turn of 50 ms. The lower bound gives the same turn of slack, because the
    // viewer stamps a pierce when it reads it and not when it was sent.
    EXPECT_GE(*Log().acceptTime, pierces.back()->when - 50ms);
    EXPECT_LE(Ms(*Log().acceptTime, pierces.back()->when), 1050);
    EXPECT_EQ(0u, m_manager->GetSessionCount());
}

// UDP sockets on eight consecutive free ports of 127.0.0.1, standing in
// for the ports next to a viewer's outside port.
class PortBlock {
public:
    static constexpr int kCount = 8;
    PortBlock() {
        std::mt19937 pick(std::random_device{}());
        for (int attempt = 0; attempt < 200 && m_fds.empty(); ++attempt) {
            const int base = std::uniform_int_distribution<int>(20000, 60000)(pick);
            for (int i = 0; i < kCount; ++i) {
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(kLoopback);
                address.sin_port = htons(static_cast<uint16_t>(base + i));
                if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd);
                    Release();
                    break;
                }
                m_fds.push_back(fd);
            }
            if (!m_fds.empty())
                m_base = static_cast<uint16_t>(base);
        }
    }
    ~PortBlock() { Release(); }
    bool IsValid() const { return !m_fds.empty(); }
    uint16_t Base() const { return m_base; }
    // The pierces each port has received since the last call.
    std::vector<int> TakePierces() {
        std::vector<int> counts;
        for (const int fd : m_fds) {
            int pierces = 0;
            uint8_t buffer[2048];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                pierces += n == TestViewer::kHeaderSize && buffer[28] == TestViewer::kPierce;
            counts.push_back(pierces);
        }
        return counts;
    }

private:
    void Release() {
        for (const int fd : m_fds) ::close(fd);
        m_fds.clear();
    }
    std::vector<int> m_fds;
    uint16_t m_base = 0;
};

// A pierce is spread over the ports next to the viewer's (8 copies for the
// first try, its own port first and port + 1 last) when that port was
// remapped by a NAT the server could not classify, or when our own NAT type
// is 2; otherwise it goes to the one port. With "PortRangeSet" on nothing is
// pierced and the accept gives up after its 30 tries.
TEST_F(ReliableUdpTest, PiercesSpreadOverNeighbouringPortsOnlyWhenThePortMayMove) {
    const std::vector<int> spread(PortBlock::kCount, 1);
    std::vector<int> single(PortBlock::kCount, 0);
    single[0] = 1;
    const std::vector<int> none(PortBlock::kCount, 0);
    const struct {
        const char* name;
        uint8_t viewerType;
        bool remapped;  // the viewer's private port differs from its public one
        uint8_t ourType;
        bool portRangeSet;
        std::vector<int> firstPierce;
    } cases[] = {
        {"remapped port, unclassified NAT", Host::kNpatUnknown, true, 0, false, spread},
        {"same ports, unclassified NAT", Host::kNpatUnknown, false, 0, false, single},
        {"remapped port, classified NAT", 1, true, 1, false, single},
        {"our own NAT type 2", 1, false, 2, false, spread},
        {"PortRangeSet", Host::kNpatUnknown, true, 0, true, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortBlock ports;
        ASSERT_TRUE(ports.IsValid());
        AppSettings::SetPortRangeSet(c.portRangeSet);
        m_manager = std::make_unique<MacConnectionManager>(kCamera, m_parts);
        m_manager->GetLocalHost() = Host(c.ourType, NetAddress(0x01020304, SourcePort()));
        const uint16_t privatePort = c.remapped ? ports.Base() + 100 : ports.Base();
        m_manager->Accept(Host(c.viewerType, NetAddress(kLoopback, ports.Base()),
                               NetAddress(kLoopback, privatePort)),
                          Host(), {}, ByteBuffer());
        ASSERT_EQ(1u, m_manager->GetSessionCount());
        for (int turn = 0; turn < 50; ++turn) {
            m_manager->Tick();
            m_clock.Advance(10ms);
        }
        EXPECT_EQ(c.firstPierce, ports.TakePierces());
        if (c.portRangeSet) {
            for (int turn = 0; turn < 320 && Log().accepts.empty(); ++turn) {
                m_manager->Tick();
                m_clock.Advance(100ms);
            }
            EXPECT_EQ(std::vector<bool>{false}, Log().accepts);
            EXPECT_EQ(none, ports.TakePierces());
        }
        AppSettings::SetPortRangeSet(false);
    }
}

TEST_F(ReliableUdpTest, SixtySecondsOfSilenceCloseWithAnImmediateFin) {
    auto viewer = MakeViewer();
    Connect(*viewer);
    // The source's silence is measured from the last datagram it got, and that is the last one the
    // viewer sent. The end of the handshake would be less exact.
    const Clock::MonoTime lastHeard = *viewer->GetLastSend();
    viewer->ClearReceived();
    // The viewer listens but sends nothing more.
    ASSERT_TRUE(RunUntil(
        *viewer, [&] { return !Log().closings.empty(); }, 70s, 50ms, false));
    EXPECT_EQ(std::vector<int>{ClientConnection::kClosingTimedOut}, Log().closings);
    // The upper bound leaves three turns of 50 ms for the datagram to be read and for the time-out
    // to be noticed on a tick.
    EXPECT_GE(Ms(*Log().closingTime, lastHeard), 60000);
    EXPECT_LE(Ms(*Log().closingTime, lastHeard), 60150);
    // The session is gone with its send queue, so the FIN cannot have been
    // queued: it left during the closing turn itself.
    EXPECT_EQ(0u, m_manager->GetSessionCount());
    // One more read with a time limit above zero, in case the FIN was still on its way through the
    // socket when the closing turn polled.
    viewer->Poll(1000);
    EXPECT_TRUE(viewer->GotFin());
    const auto fins = viewer->ReceivedWith(TestViewer::kFin);
    ASSERT_EQ(1u, fins.size());
    EXPECT_EQ(TestViewer::kHeaderSize, fins[0]->bytes.size());
    ExpectSourceHeader(*fins[0], TestViewer::kFin);
}

TEST_F(ReliableUdpTest, KeepAlivesFollowFiveSecondsOfQuietAndKeepTheSessionOpen) {
    auto viewer = MakeViewer();
    Connect(*viewer);
    // The quiet time starts with the last datagram the source sent, whichever it was, so the first
    // keep-alive is measured from there.
    const Clock::MonoTime lastSourceSend = viewer->Received().back().when;
    viewer->ClearReceived();
    // The viewer's own keep-alives keep the source from timing out.
    RunUntil(
        *viewer, [] { return false; }, 70s, 50ms);
    EXPECT_TRUE(Log().closings.empty());
    EXPECT_TRUE(Session().IsConnected());

    const auto keepAlives = viewer->ReceivedWith(TestViewer::kKeepAlive);
    // Gaps of at most 5150 ms fit 13 times into 70 s, since 13 times 5150 is 66950. The 70 s also
    // exceed the 60 s time-out, so an open session shows that the viewer's keep-alives count as a
    // sign of life.
    ASSERT_GE(keepAlives.size(), 13u);
    EXPECT_EQ(keepAlives.size(), viewer->Received().size());  // nothing else came
    EXPECT_GE(Ms(keepAlives[0]->when, lastSourceSend), 5000);
    EXPECT_LE(Ms(keepAlives[0]->when, lastSourceSend), 5150);
    for (size_t i = 1; i < keepAlives.size(); ++i) {
        EXPECT_GE(Ms(keepAlives[i]->when, keepAlives[i - 1]->when), 5000);
        EXPECT_LE(Ms(keepAlives[i]->when, keepAlives[i - 1]->when), 5150);
    }
    EXPECT_EQ(TestViewer::kHeaderSize, keepAlives[0]->bytes.size());
    ExpectSourceHeader(*keepAlives[0], TestViewer::kKeepAlive);
}

// --- Reliable messages ---

TEST_F(ReliableUdpTest, MessagesAreCutIntoChunksOfAKilobyteBothWays) {
    auto viewer = MakeViewer();
    Connect(*viewer);
    struct Case {
        size_t length;
        std::vector<size_t> chunkSizes;
    };
    // The lengths cover a shorter last chunk, exact multiples of 1024 and the smallest message. A
    // multiple must not be followed by an empty chunk: 3072 gives three chunks, not four.
    const Case cases[] = {
        {2500, {1024, 1024, 452}},
        {1024, {1024}},
        {1, {1}},
        {3072, {1024, 1024, 1024}},
    };
    int32_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ++sequence;
        const Bytes message = Pattern(c.length, static_cast<uint8_t>(c.length));
        // The hash depends on the sequence as well as the bytes, so the test has to count along.
        // The first message in each direction has sequence 1.
        const TestViewer::Hash hash = TestViewer::MessageHash(message, sequence);

        // Source to viewer: the announcement, the chunks, then OP_DONE.
        viewer->ClearReceived();
        Session().SendMessage(ToBuffer(message));
        ASSERT_TRUE(RunUntil(
            *viewer, [&] { return viewer->CountReceived(TestViewer::kDone) > 0; }, 2s, 1ms));
        ASSERT_EQ(1u, viewer->Messages().size());
        EXPECT_EQ(message, viewer->Messages().front());
        viewer->Messages().clear();

        const auto requests = viewer->ReceivedWith(TestViewer::kSendMsgRequest);
        ASSERT_EQ(1u, requests.size());
        // The 28 bytes are the length (4), the hash (20) and the sequence (4).
        EXPECT_EQ(TestViewer::kHeaderSize + 28, requests[0]->bytes.size());
        ExpectSourceHeader(*requests[0], TestViewer::kSendMsgRequest);
        EXPECT_EQ(
            TestViewer::MessageRequestPayload(static_cast<uint32_t>(c.length), hash, sequence),
            Bytes(requests[0]->Payload().begin(), requests[0]->Payload().end()));

        const auto chunks = viewer->ReceivedWith(TestViewer::kChunkData);
        ASSERT_EQ(c.chunkSizes.size(), chunks.size());
        // Runs through the message as the chunks should. For 2500 bytes they start at 0, 1024 and
        // 2048, and the last has 452 bytes. Comparing whole payloads also proves that the indices
        // arrive in order from 0.
        size_t offset = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(TestViewer::kHeaderSize + 24 + c.chunkSizes[i], chunks[i]->bytes.size());
            const std::span<const uint8_t> bytes(message.data() + offset, c.chunkSizes[i]);
            EXPECT_EQ(TestViewer::ChunkPayload(hash, static_cast<uint32_t>(i), bytes),
                      Bytes(chunks[i]->Payload().begin(), chunks[i]->Payload().end()));
            offset += c.chunkSizes[i];
        }
        const auto dones = viewer->ReceivedWith(TestViewer::kDone);
        ASSERT_EQ(1u, dones.size());
        EXPECT_EQ(TestViewer::DonePayload(hash),
                  Bytes(dones[0]->Payload().begin(), dones[0]->Payload().end()));

        // Viewer to source: the source's first gap report asks for
        // everything (no ranges), its last holds the one complete range.
        viewer->ClearReceived();
        // The viewer's counters run on over all cases, so only the difference belongs to this
        // message.
        const uint64_t chunksBefore = viewer->GetStats().chunksSent;
        viewer->SendMessage(message);
        ASSERT_TRUE(RunUntil(
            *viewer, [&] { return !viewer->IsSending(); }, 2s, 1ms));
        ASSERT_EQ(1u, Log().messages.size());
        EXPECT_EQ(message, Log().messages.front());
        Log().messages.clear();
        EXPECT_EQ(c.chunkSizes.size(), viewer->GetStats().chunksSent - chunksBefore);
        const TestViewer::Hash sent = TestViewer::MessageHash(message, viewer->GetSendSequence());
        const auto reports = viewer->ReceivedWith(TestViewer::kGapReport);
        // One report answers the announcement and one the last chunk. More would mean that a timer
        // had fired or that chunks had been reported one by one.
        ASSERT_EQ(2u, reports.size());
        ExpectSourceHeader(*reports[0], TestViewer::kGapReport);
        EXPECT_EQ(TestViewer::GapReportPayload(sent, {}),
                  Bytes(reports[0]->Payload().begin(), reports[0]->Payload().end()));
        // Ranges include both ends, so three chunks are reported as {0, 2} and a single chunk as
        // {0, 0}.
        EXPECT_EQ(TestViewer::GapReportPayload(
                      sent, {Range{0, static_cast<uint32_t>(c.chunkSizes.size() - 1)}}),
                  Bytes(reports[1]->Payload().begin(), reports[1]->Payload().end()));
    }
}

TEST_F(ReliableUdpTest, GapReportsBringExactlyTheMissingChunks) {
    auto viewer = MakeViewer();
    // The viewer no longer answers messages by itself, so the source sees just the reports written
    // below.
    viewer->SetAutoReceive(false);
    Connect(*viewer);
    const Bytes message = Pattern(11 * 1024 + 100, 3);  // 12 chunks
    Session().SendMessage(ToBuffer(message));
    ASSERT_NE(nullptr, AwaitRequest(*viewer));
    const TestViewer::Hash hash = TestViewer::MessageHash(message, 1);
    viewer->ClearReceived();

    struct Case {
        const char* name;
        Bytes report;
        std::vector<uint32_t> expected;
    };
    const std::vector<uint32_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    Bytes truncated = TestViewer::GapReportPayload(hash, {{0, 2}, {5, 9}});
    truncated.resize(truncated.size() - 4);  // the second range's last index is cut off
    // A report lists the chunks the viewer holds, and the source sends the others. Holding 0 to 2
    // and 5 to 9 of twelve leaves 3, 4, 10 and 11. The third argument replaces the count field: 5
    // claims more ranges than are there, and 0x80000000 is negative as a signed number, so the
    // range behind it is not read. Resends narrow the window by 2 each time, but from 60 it stays
    // well above 12, so each reply holds all missing chunks.
    const Case cases[] = {
        {"no ranges yet", TestViewer::GapReportPayload(hash, {}), all},
        {"two ranges", TestViewer::GapReportPayload(hash, {{0, 2}, {5, 9}}), {3, 4, 10, 11}},
        // Only the ranges inside the datagram count.
        {"a count beyond the datagram",
         TestViewer::GapReportPayload(hash, {{0, 2}, {5, 9}}, 5),
         {3, 4, 10, 11}},
        {"a range cut short", truncated, {3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"a negative count", TestViewer::GapReportPayload(hash, {{0, 11}}, 0x80000000u), all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewer->SendRaw(TestViewer::kGapReport, c.report);
        Settle(*viewer);
        EXPECT_EQ(c.expected, TakeChunkIndices(*viewer));
    }

    // The complete report ends the message with OP_DONE; a late report for
    // it gets OP_DONE again.
    for (int round = 0; round < 2; ++round) {
        viewer->SendRaw(TestViewer::kGapReport, TestViewer::GapReportPayload(hash, {{0, 11}}));
        Settle(*viewer);
        const auto dones = viewer->ReceivedWith(TestViewer::kDone);
        ASSERT_EQ(1u, dones.size());
        EXPECT_EQ(TestViewer::DonePayload(hash),
                  Bytes(dones[0]->Payload().begin(), dones[0]->Payload().end()));
        EXPECT_EQ(0u, viewer->CountReceived(TestViewer::kChunkData));
        viewer->ClearReceived();
        // After the first round this shows that the message is finished. After the second it shows
        // that answering a late report did not start it again.
        EXPECT_EQ(ClientConnection::IDLE, Session().GetSendState());
    }
}

TEST_F(ReliableUdpTest, TheWindowShrinksOnResendsAndGrowsBackBetweenEightAndSixty) {
    auto viewer = MakeViewer();
    viewer->SetAutoReceive(false);
    Connect(*viewer);
    // Far more chunks than the steps use, the highest being 146, so the window and not the end of
    // the message limits each reply.
    const Bytes message = Pattern(1000 * 1024, 4);  // 1000 chunks
    Session().SendMessage(ToBuffer(message));
    ASSERT_NE(nullptr, AwaitRequest(*viewer));
    const TestViewer::Hash hash = TestViewer::MessageHash(message, 1);
    viewer->ClearReceived();

    struct Step {
        std::vector<Range> held;
        uint32_t first;  // the chunks sent in reply: first .. first + window - 1
        uint32_t window;
    };
    // The window for a reply depends on what the reply before it did. The third step therefore
    // resends 0 to 59 and still uses 60, and the first cut, to 58, shows one step later.
    std::vector<Step> steps = {
        {{}, 0, 60},          // the window starts at its cap
        {{{0, 59}}, 60, 60},  // nothing resent: it stays at the cap
        {{}, 0, 60},          // nothing resent before this one either
    };
    // Every reply from here on resends: 2 fewer each time, down to 8.
    for (uint32_t window = 58; window >= 8; window -= 2) steps.push_back({{}, 0, window});
    steps.push_back({{}, 0, 8});
    // Reports that hold all that was sent: only new chunks, 1 more each time.
    steps.push_back({{{0, 119}}, 120, 8});
    // The step before sent 120 to 127, all new, so the window grows to 9 and the reply is 128 to
    // 136. After that one, ten chunks follow, 137 to 146. In the step before those the window was
    // still 8, because the reply preceding it had been a resend.
    steps.push_back({{{0, 127}}, 128, 9});
    steps.push_back({{{0, 136}}, 137, 10});
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        viewer->SendRaw(TestViewer::kGapReport, TestViewer::GapReportPayload(hash, step.held));
        Settle(*viewer);
        std::vector<uint32_t> expected(step.window);
        for (uint32_t k = 0; k < step.window; ++k) expected[k] = step.first + k;
        EXPECT_EQ(expected, TakeChunkIndices(*viewer));
        // Read after the reply, the window is still the one that reply used, so the next change is
        // made when the next report arrives.
        EXPECT_EQ(step.window, Session().GetWindow());
    }
}

TEST_F(ReliableUdpTest, AnnouncementsOfNoOrHugeLengthAreIgnoredWithoutMovingTheSequence) {
    auto viewer = MakeViewer();
    viewer->SetAutoReceive(false);
    Connect(*viewer);
    const Bytes small = Pattern(10, 5);
    int32_t sequence = 1;
    // The bounds are no bytes at all, one byte more than 1 MiB, and the largest value, which would
    // be -1 if it were read as a signed number.
    const uint32_t refused[] = {0, (1u << 20) + 1, 0xFFFFFFFFu};
    for (uint32_t length : refused) {
        SCOPED_TRACE(length);
        const TestViewer::Hash bogus = TestViewer::MessageHash(Pattern(8, 9), sequence);
        viewer->SendRaw(TestViewer::kSendMsgRequest,
                        TestViewer::MessageRequestPayload(length, bogus, sequence));
        Settle(*viewer);
        EXPECT_EQ(0u, viewer->CountReceived(TestViewer::kGapReport));
        EXPECT_FALSE(Session().IsReceivingMessage());
        // Before the first message the last sequence is 0. Had a refused announcement moved it on,
        // the proper one below would look like a duplicate and get no gap report.
        EXPECT_EQ(sequence - 1, Session().GetLastReceiveSequence());

        // The same sequence still starts a message of a sane length.
        const TestViewer::Hash hash = TestViewer::MessageHash(small, sequence);
        viewer->SendRaw(TestViewer::kSendMsgRequest,
                        TestViewer::MessageRequestPayload(10, hash, sequence));
        Settle(*viewer);
        ASSERT_EQ(1u, viewer->CountReceived(TestViewer::kGapReport));
        EXPECT_EQ(sequence, Session().GetLastReceiveSequence());
        viewer->SendRaw(TestViewer::kChunkData, TestViewer::ChunkPayload(hash, 0, small));
        viewer->SendRaw(TestViewer::kDone, TestViewer::DonePayload(hash));
        Settle(*viewer);
        ASSERT_EQ(1u, Log().messages.size());
        EXPECT_EQ(small, Log().messages.back());
        Log().messages.clear();
        viewer->ClearReceived();
        ++sequence;
    }
    // Exactly 1 MiB is allowed.
    const TestViewer::Hash big = TestViewer::MessageHash(Pattern(1, 1), sequence);
    viewer->SendRaw(TestViewer::kSendMsgRequest,
                    TestViewer::MessageRequestPayload(1u << 20, big, sequence));
    Settle(*viewer);
    EXPECT_EQ(1u, viewer->CountReceived(TestViewer::kGapReport));
    EXPECT_TRUE(Session().IsReceivingMessage());
}

TEST_F(ReliableUdpTest, ChunksOfTheWrongIndexOrSizeAreRefused) {
    auto viewer = MakeViewer();
    viewer->SetAutoReceive(false);
    Connect(*viewer);
    const Bytes message = Pattern(2500, 6);  // chunks of 1024, 1024, 452
    const TestViewer::Hash hash = TestViewer::MessageHash(message, 1);
    viewer->SendRaw(TestViewer::kSendMsgRequest, TestViewer::MessageRequestPayload(2500, hash, 1));
    Settle(*viewer);
    ASSERT_EQ(1u, viewer->CountReceived(TestViewer::kGapReport));
    viewer->ClearReceived();

    struct Bad {
        uint32_t index;
        size_t size;
    };
    // Each pair breaks one rule. Index 3 is one past the end, although 452 is the right size for a
    // last chunk. The largest index could wrap in a calculation of the offset. A chunk before the
    // last must have exactly 1024 bytes, and the last exactly the remaining 452, so one byte less,
    // one more and a full kilobyte are all wrong there.
    const Bad bad[] = {
        {3, 452}, {0xFFFFFFFFu, 1024}, {0, 1023}, {0, 1025}, {1, 452}, {2, 451},
        {2, 453}, {2, 1024},
    };
    for (const Bad& b : bad) {
        // A filler that would be visible in the finished message if any of these chunks had been
        // stored.
        const Bytes junk(b.size, 0xEE);
        viewer->SendRaw(TestViewer::kChunkData, TestViewer::ChunkPayload(hash, b.index, junk));
    }
    Settle(*viewer);
    EXPECT_TRUE(Log().messages.empty());
    // The next gap report holds nothing.
    ASSERT_TRUE(RunUntil(
        *viewer, [&] { return viewer->CountReceived(TestViewer::kGapReport) > 0; }, 3s, 10ms));
    EXPECT_EQ(std::vector<Range>{},
              TestViewer::ReadRanges(*viewer->ReceivedWith(TestViewer::kGapReport)[0]));

    // The right chunks make the right message.
    for (uint32_t index = 0; index < 3; ++index) {
        const size_t start = index * 1024;
        const size_t size = std::min<size_t>(1024, message.size() - start);
        viewer->SendRaw(TestViewer::kChunkData,
                        TestViewer::ChunkPayload(
                            hash, index, std::span<const uint8_t>(message.data() + start, size)));
    }
    Settle(*viewer);
    ASSERT_EQ(1u, Log().messages.size());
    EXPECT_EQ(message, Log().messages[0]);
    EXPECT_EQ((std::vector<Range>{{0, 2}}),
              TestViewer::ReadRanges(*viewer->ReceivedWith(TestViewer::kGapReport).back()));
}

TEST_F(ReliableUdpTest, SequenceNumbersWrapPastTheLargest) {
    auto viewer = MakeViewer();
    Connect(*viewer);
    // The next message then has sequence 2147483647, the largest a signed 32-bit number can hold.
    // The session last saw 0, so this large step forward has to be accepted as well.
    viewer->SetSendSequence(std::numeric_limits<int32_t>::max() - 1);
    const std::vector<Bytes> messages = {Pattern(100, 1), Pattern(2000, 2), Pattern(5, 3)};
    for (const Bytes& message : messages) viewer->SendMessage(message);
    ASSERT_TRUE(RunUntil(
        *viewer, [&] { return !viewer->IsSending(); }, 5s, 1ms));
    // Sequences max, min, then 1.
    EXPECT_EQ(messages, Log().messages);
    // After the smallest value the count goes on at 1, not at the smallest value plus one.
    EXPECT_EQ(1, Session().GetLastReceiveSequence());

    // A repeated sequence is a duplicate.
    viewer->SetAutoReceive(false);
    viewer->ClearReceived();
    const Bytes again = Pattern(10, 4);
    // The content and so the hash are new and only the sequence is repeated, so the sequence alone
    // must be what makes the source ignore it.
    viewer->SendRaw(TestViewer::kSendMsgRequest,
                    TestViewer::MessageRequestPayload(10, TestViewer::MessageHash(again, 1), 1));
    Settle(*viewer);
    EXPECT_EQ(0u, viewer->CountReceived(TestViewer::kGapReport));
    EXPECT_FALSE(Session().IsReceivingMessage());
}

TEST_F(ReliableUdpTest, AnUnansweredMessageRequestEndsTheSessionAfterThirtyRetries) {
    auto viewer = MakeViewer();
    viewer->SetAutoReceive(false);
    Connect(*viewer);
    viewer->ClearReceived();
    const Clock::MonoTime start = m_clock.Monotonic();
    Session().SendMessage(ToBuffer(Pattern(100, 7)));
    // The viewer still ticks here, so its keep-alives go on and the 60 s rule cannot be what ends
    // the session. It ends because of the unanswered request.
    ASSERT_TRUE(RunUntil(
        *viewer, [&] { return !Log().closings.empty(); }, 40s, 50ms));
    EXPECT_EQ(std::vector<int>{ClientConnection::kClosingTimedOut}, Log().closings);

    const auto requests = viewer->ReceivedWith(TestViewer::kSendMsgRequest);
    ASSERT_EQ(31u, requests.size());  // the first and 30 retries
    for (size_t i = 1; i < requests.size(); ++i) {
        // A retry must be the same datagram, with the same hash and sequence, or the viewer could
        // take it for a new message.
        EXPECT_EQ(requests[0]->bytes, requests[i]->bytes);
        EXPECT_GE(Ms(requests[i]->when, requests[i - 1]->when), 1000);
        EXPECT_LE(Ms(requests[i]->when, requests[i - 1]->when), 1100);
    }
    // Thirty waits of 1000 ms lie between the first request and the last retry. The upper bound
    // adds one more wait after that retry and two turns of 50 ms.
    EXPECT_GE(Ms(*Log().closingTime, start), 30000);
    EXPECT_LE(Ms(*Log().closingTime, start), 31100);
    viewer->Poll(1000);
    EXPECT_TRUE(viewer->GotFin());
}

TEST_F(ReliableUdpTest, TwoHundredMessagesSurviveLossAndReorderingBothWays) {
    // This has to come before MakeViewer and Connect, which ask the forwarder for its ports. The
    // fixed seed makes its random choices start from the same state in each run.
    m_forwarder = std::make_unique<LossyForwarder>(SourcePort(), m_clock, 20240601);
    ASSERT_TRUE(m_forwarder->IsValid());
    // Set before Connect, because CreateSession copies the value into the new session's log.
    m_parts.echo = true;
    // The source sees the forwarder; the viewer says so in its record too,
    // so the two addresses agree.
    auto viewer = MakeViewer(NetAddress(kLoopback, m_forwarder->SourceFacingPort()));
    Connect(*viewer);

    LossyForwarder::Schedule lossy;
    lossy.dropProbability = 0.2;
    lossy.duplicateProbability = 0.05;
    lossy.delayProbability = 0.3;
    lossy.minDelay = 1ms;
    lossy.maxDelay = 40ms;
    // Applied after the handshake, so that the losses fall on the messages. Delays between 1 and
    // 40 ms let later datagrams overtake earlier ones, which is where the reordering comes from.
    m_forwarder->SetSchedule(lossy);

    std::mt19937 random(7);
    // Sizes are drawn evenly on a logarithmic scale, so half of them are below about 450 bytes
    // (the square root of 204800) while a few come near 200 KiB. An even draw over the sizes would
    // give hardly any messages of a single chunk.
    std::uniform_real_distribution<double> logSize(0.0, std::log(200.0 * 1024));
    std::vector<Bytes> sent;
    for (int i = 0; i < 200; ++i) {
        const size_t size = std::clamp<size_t>(
            static_cast<size_t>(std::llround(std::exp(logSize(random)))), 1, 200 * 1024);
        Bytes message(size);
        for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());
        sent.push_back(std::move(message));
        // All 200 are handed over before the first turn, so the viewer has to queue them and keep
        // their order.
        viewer->SendMessage(sent.back());
    }

    // Short steps while datagrams move, longer ones while everyone waits
    // for a timer; both far below the 1000 ms the retries wait.
    const Clock::MonoTime end = m_clock.Monotonic() + 1500s;
    // A loop of its own and not RunUntil, because the step depends on whether anything moved. It
    // also stops when the session closes, so a failure does not run on to the time limit.
    while (viewer->Messages().size() < sent.size() && m_clock.Monotonic() < end &&
           Log().closings.empty()) {
        const bool managerMoved = m_manager->Tick() > 0;
        bool moved = m_forwarder->Pump();
        viewer->Tick();
        moved |= viewer->Poll(0) > 0;
        moved |= m_forwarder->Pump();
        m_clock.Advance(moved || managerMoved ? 2ms : 20ms);
    }
    EXPECT_TRUE(Log().closings.empty());
    // Sizes are compared first, so the indexing below stays in range. Equal counts and equal
    // contents at each place mean that no message was lost, doubled or out of order.
    ASSERT_EQ(sent.size(), Log().messages.size());
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], Log().messages[i]) << i;
    ASSERT_EQ(sent.size(), viewer->Messages().size());
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], viewer->Messages()[i]) << i;

    for (LossyForwarder::Way way :
         {LossyForwarder::Way::kToSource, LossyForwarder::Way::kToViewer}) {
        const LossyForwarder::Counters& counters = m_forwarder->GetCounters(way);
        // Half of the 20 percent that the schedule asks for, to leave room for chance. These
        // checks make sure the run really had losses, delays and duplicates in both directions,
        // without which the results above would prove little.
        EXPECT_GT(counters.dropped, counters.received / 10);
        EXPECT_GT(counters.delayed, 0u);
        EXPECT_GT(counters.duplicated, 0u);
    }
}

// --- Address changes ---

TEST_F(ReliableUdpTest, ASessionFollowsANewPortOnlyAfterADatagramItAccepted) {
    auto viewer = MakeViewer();
    Connect(*viewer);
    // The session's idea of where the viewer is. The rest of the test compares it with the
    // viewer's two ports.
    ASSERT_EQ(viewer->Port(), Session().GetRemoteHost().GetPublicAddress().GetPort());

    // Refused from the new port: an OP_ACK when connected, a chunk of no
    // message, a gap report of a message never sent.
    viewer->SendRaw(TestViewer::kAck, {}, true);
    const TestViewer::Hash stray = TestViewer::MessageHash(Pattern(4, 1), 1);
    viewer->SendRaw(TestViewer::kChunkData, TestViewer::ChunkPayload(stray, 0, Pattern(4, 1)),
                    true);
    viewer->SendRaw(TestViewer::kGapReport, TestViewer::GapReportPayload(stray, {}), true);
    Settle(*viewer);
    EXPECT_EQ(viewer->Port(), Session().GetRemoteHost().GetPublicAddress().GetPort());
    viewer->ClearReceived();
    Session().SendDatagram(ToBuffer(Pattern(3, 1)));
    Settle(*viewer);
    ASSERT_EQ(1u, viewer->CountReceived(TestViewer::kRawData));
    // Where the datagram really arrived, in addition to the address the session reports, so both
    // the record and the actual sending are checked.
    EXPECT_EQ(viewer->Port(), viewer->ReceivedWith(TestViewer::kRawData)[0]->localPort);

    // A keep-alive is taken, and the session moves with it.
    viewer->SendRaw(TestViewer::kKeepAlive, {}, true);
    Settle(*viewer);
    EXPECT_EQ(viewer->SecondPort(), Session().GetRemoteHost().GetPublicAddress().GetPort());
    viewer->ClearReceived();
    Session().SendDatagram(ToBuffer(Pattern(3, 2)));
    Settle(*viewer);
    ASSERT_EQ(1u, viewer->CountReceived(TestViewer::kRawData));
    EXPECT_EQ(viewer->SecondPort(), viewer->ReceivedWith(TestViewer::kRawData)[0]->localPort);
    // Neither the refused datagrams nor the move to the other port may end the session.
    EXPECT_TRUE(Log().closings.empty());
}

}  // namespace
}  // namespace vyra
