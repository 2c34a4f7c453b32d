// The rendezvous-server client of camera 0, run by its connection manager
// against the test peer's two servers on 127.0.0.1 and 127.0.0.2 (free
// ports, named as host:port). Time rules
// move a manual clock; the real clock only bounds the waits for loopback
// delivery.
#include "net/ServerConnection.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/AppSettings.h"
#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/HexText.h"
#include "core/Host.h"
#include "core/HostName.h"
#include "core/NetAddress.h"
#include "core/ProxyEntry.h"
#include "core/SettingsStore.h"
#include "core/Sha1Hasher.h"
#include "media/CameraStatusTable.h"
#include "net/ClientConnection.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "net/USocket.h"
#include "peers/RendezvousPeer.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/UserDefaults.h"
#include "support/CameraTestEnvironment.h"
#include "support/LanDiscoveryOff.h"

namespace vyra::test {

// Drives a real connection manager for camera 0 against a peer that plays both rendezvous servers
// and records what it receives. A test starts the camera with StartCamera, moves the manual clock
// or lets the peer send a datagram, turns the manager, and then inspects the peer's record, the
// local host and the sessions made. Settle and SyncFrom put marker datagrams behind the real
// traffic, one for each direction, so that a test can also state that nothing was sent. Session
// objects are replaced by recorders that take no data. Timers follow the manual clock, so a
// datagram that is merely late on loopback cannot fire one.
void PrintTo(const PeerAddress& address, std::ostream* out) {
    *out << address.ToString();
}

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads have to stand in the
// namespace of the types they print.
void PrintTo(const PeerHost& host, std::ostream* out) {
    *out << host.publicAddress.ToString() << "/" << host.privateAddress.ToString();
}

}  // namespace vyra::test

namespace vyra {
namespace {

using std::chrono::milliseconds;
using test::CameraSeen;
using test::LoopbackAddress;
using test::PeerAddress;
using test::PeerHost;
using test::PeerId;
using test::PeerRelay;
using test::ReceivedDatagram;
using test::RendezvousPeer;
using test::SendOptions;
using test::ServerBehaviour;
using test::WithOpcode;
namespace Ops = test::PeerOps;

constexpr const char* kLogin = "camera@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kDescription = "Porch";
constexpr int kAnyServer = RendezvousPeer::kAnyServer;
constexpr int kNoReply = RendezvousPeer::kNoReply;
// 2018-03-04 05:06:02 UTC: the first alert step, 5.001 s on, is 05:06:07.
constexpr Clock::WallTime kStart{std::chrono::seconds{1520139962}};
// The real-time limit for one TurnUntil. It has no bearing on the camera's own timers, which read
// the manual clock.
constexpr milliseconds kRealWait{2000};
// Markers (see Settle and SyncFrom) use viewers on these addresses.
constexpr uint8_t kOutboundMarker = 250;
constexpr uint8_t kInboundMarker = 251;

PeerAddress ToPeer(const NetAddress& address) {
    return PeerAddress{address.GetIPv4(), address.GetPort()};
}

// Keeps the two addresses and drops the NPAT type, so comparing PeerHosts says nothing about the
// type. Tests that care check GetNpatType separately.
PeerHost ToPeer(const Host& host) {
    return PeerHost{ToPeer(host.GetPublicAddress()), ToPeer(host.GetPrivateAddress())};
}

Host ToHost(const PeerHost& host) {
    return Host(0, NetAddress(host.publicAddress.ip, host.publicAddress.port),
                NetAddress(host.privateAddress.ip, host.privateAddress.port));
}

// Gives 20 consecutive byte values: Filled(1) is 1 to 20 and Filled(200) is 200 to 219. Different
// starts make it visible when two keys, or a key and the token, are swapped.
PeerId Filled(uint8_t first) {
    PeerId id{};
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
    return id;
}

// A viewer outside the camera's network, and one that shares its public
// IPv4 address (127.0.0.1, where the camera's datagrams come from).
const PeerHost kExternalViewer{LoopbackAddress(9, 40001), LoopbackAddress(10, 40001)};
const PeerHost kInternalViewer{LoopbackAddress(1, 40001), LoopbackAddress(10, 40001)};

// This option set and the two below change one property each and leave the rest at the defaults,
// so a datagram that is turned away was turned away for that property.
SendOptions ForeignRunId() {
    SendOptions options;
    options.runId = Filled(0xe0);
    return options;
}

SendOptions ForeignAccountHash() {
    SendOptions options;
    options.accountHash = Filled(0xe0);
    return options;
}

SendOptions FromOtherSocket() {
    SendOptions options;
    options.fromOtherSocket = true;
    return options;
}

// Recognises a marker by the viewer named in a pierce ok. Viewers used in tests must therefore not
// end in 250 or 251, or Sent would hide their answers.
bool IsMarker(const ReceivedDatagram& d) {
    if (!d.pierceOk)
        return false;
    const uint32_t last = d.pierceOk->viewer.publicAddress.ip & 0xff;
    return last == kOutboundMarker || last == kInboundMarker;
}

// What the manager handed one viewer session, and what it offered it.
struct SessionLog {
    Host viewer;
    std::vector<ProxyEntry> relays;
    // Empty when the request carried no relays, even if the peer was given a token to send.
    ByteBuffer token;
    // The client's datagrams still queued on the main socket when the
    // session was made.
    int32_t serverQueueAtCreation = -1;
    struct Offer {
        Host sender;
        std::vector<uint8_t> body;
    };
    std::vector<Offer> offered;
};

// The viewers of these tests never answer: a session records what it is
// given and offered, and takes nothing.
class ObservedSession final : public ClientConnection {
public:
    // Holds a reference to its log, which has to outlive the session. The log belongs to
    // ObservingParts, and the fixture destroys the manager first.
    ObservedSession(USocket* socket, ConnectionManager* manager, SessionLog& log)
        : ClientConnection(socket, manager), m_log(log) {}

    using ClientConnection::Accept;
    // Records the arguments and then passes them on to the base class, so that the session still
    // goes through the normal accept step.
    void Accept(const Host& viewer, const std::vector<ProxyEntry>& relays,
                const ByteBuffer& token) override {
        m_log.viewer = viewer;
        m_log.relays = relays;
        m_log.token = token;
        ClientConnection::Accept(viewer, relays, token);
    }
    // Copies the bytes because the test reads them after this call has returned. False tells the
    // caller that the datagram was not taken.
    bool OnReceive(const Host& sender, const uint8_t* data, uint32_t length, USocket*) override {
        m_log.offered.push_back({sender, std::vector<uint8_t>(data, data + length)});
        return false;
    }
    // Sends nothing, so the peer's record holds no connect traffic from the sessions.
    void SendConnectRequest(USocket*, const Host&, int) override {}
    void OnConnect(bool) override {}
    void OnAccept(bool ok) override {
        if (!ok)
            Close();
    }
    // Closes at once, as no viewer exists that could take part in an orderly end.
    void OnClosing(int) override { Close(); }
    void OnMessage(const ByteBuffer&) override {}
    void OnDatagram(const ByteBuffer&) override {}

private:
    SessionLog& m_log;
};

// Stands in for the normal parts so that a test can see each session at the moment the manager
// asks for it.
class ObservingParts final : public NetworkParts {
public:
    using NetworkParts::NetworkParts;
    std::unique_ptr<ClientConnection> CreateSession(USocket* socket, MacConnectionManager& manager,
                                                    int) override {
        // The record is made first, and the queue is read before the session exists. A pierce ok
        // counted here was therefore queued ahead of the session.
        SessionLog& log = sessions.emplace_back();
        log.serverQueueAtCreation =
            manager.GetMainSocket()->PendingCount(manager.GetServerConnection());
        return std::make_unique<ObservedSession>(socket, &manager, log);
    }
    // One per session ever made; a deque keeps the records in place.
    std::deque<SessionLog> sessions;
};

// Puts the time zone back after the environment has been restored.
struct TimeZoneRestorer {
    // tzset reads TZ again, so it has to run once the old value is back. That depends on where
    // this member is declared in the fixture.
    ~TimeZoneRestorer() { tzset(); }
};

class ServerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_env.IsReady());
        m_env.environment.Set("TZ", "UTC");
        // The C library keeps the zone it read last; without this call the new TZ might not reach
        // the alert texts, which are compared with UTC times.
        tzset();
        SaveCamera();
        // Comes before the settings below because the peer takes free ports, and its host:port
        // texts depend on which ones it got.
        ASSERT_TRUE(m_peer.Start()) << "no free UDP ports on 127.0.0.1 and 127.0.0.2";
        // The servers as "host:port"; nothing here binds a fixed port.
        m_env.environment.Set("VYRA_SERVER_HOST_1", m_peer.Setting(0));
        m_env.environment.Set("VYRA_SERVER_HOST_2", m_peer.Setting(1));
        // Each test turns on the answers it needs.
        for (int server = 0; server < RendezvousPeer::kServerCount; ++server) {
            // Silence by default: pings, keep-alives and alerts get no answer, so the local host
            // stays empty until a test sends a pong or keep-alive itself.
            ServerBehaviour quiet;
            quiet.answerPings = false;
            quiet.answerKeepAlives = false;
            quiet.notificationStatus = kNoReply;
            m_peer.SetBehaviour(server, quiet);
        }
    }

    void TearDown() override {
        // The manager goes first, while the servers it talks to still exist.
        m_manager.reset();
        m_peer.Stop();
    }

    // Camera 0 with both alerts on.
    void SaveCamera() {
        // Also used in the middle of a test, to switch back on an alert setting that a refusal has
        // switched off. The sort order 3 comes back as the last byte of the first ping.
        CameraSettings settings;
        settings.login = kLogin;
        settings.password = kPassword;
        settings.description = kDescription;
        settings.sortOrderIndex = 3;
        settings.notifyOnMotion = true;
        settings.notifyOnSound = true;
        settings.lastVideoID = "usb-vyra-test-camera";
        ASSERT_TRUE(settings.Save(0, "test"));
        test::TurnLanDiscoveryOff(m_env.environment, m_env.Folder());
    }

    // A fresh manager, forgetting what the peer received; its first turn
    // pings both servers.
    void StartCamera() {
        // The old manager is destroyed before the record is cleared, so that what it sent up to
        // its end is not taken for traffic of the new one. The session records in m_parts are
        // kept; tests that start several cameras count from an earlier size.
        m_manager.reset();
        m_peer.Clear();
        m_manager = m_parts.CreateManager(0);
        ASSERT_TRUE(m_manager->GetMainSocket()->IsValid());
        Turn();
        // Waits for both pings to arrive. After this the peer knows the camera's address at each
        // server, which Camera and the peer's sends rely on.
        ASSERT_EQ(2u, m_peer.WaitFor(WithOpcode(Ops::kPing), 2).size());
    }

    ServerConnection& Client() { return *m_manager->GetServerConnection(); }
    Host& LocalHost() { return m_manager->GetLocalHost(); }
    uint16_t MainPort() { return m_manager->GetMainSocket()->GetLocalPort(); }
    PeerAddress MainLocalAddress() { return ToPeer(m_manager->GetMainSocket()->GetLocalAddress()); }
    // Gives an empty record if that server has not heard from the camera yet.
    CameraSeen Camera(int server) { return m_peer.Camera(server).value_or(CameraSeen{}); }

    void Turn() { m_manager->Tick(); }
    void AdvanceAndTurn(milliseconds step) {
        m_clock.Advance(step);
        Turn();
    }
    // Turns, without moving the manual clock, until done holds.
    bool TurnUntil(const std::function<bool()>& done) {
        // The deadline uses the real clock because the manual one stands still here. However long
        // the loop runs, no camera timer comes due through it.
        const auto deadline = std::chrono::steady_clock::now() + kRealWait;
        while (std::chrono::steady_clock::now() < deadline) {
            Turn();
            if (done())
                return true;
        }
        // One last look, for a condition that came true in the turn that crossed the deadline.
        return done();
    }
    // Turns until the peer holds count datagrams that match.
    bool TurnUntilReceived(const test::DatagramMatch& match, size_t count) {
        return TurnUntil([&] { return m_peer.Received(match).size() >= count; });
    }

    // Everything the camera sent before now has reached the peer: a marker
    // queued on the main socket behind it, to each server, arrives last.
    void Settle() {
        // The marker's number is its port, so each call has a viewer of its own: 250 with port 1,
        // then with port 2. A marker from an earlier call cannot satisfy this wait.
        ++m_markers;
        const PeerHost marker{LoopbackAddress(kOutboundMarker, m_markers),
                              LoopbackAddress(kOutboundMarker, m_markers)};
        for (int server = 0; server < RendezvousPeer::kServerCount; ++server)
            Client().SendServerPierceOK(Client().GetServerHost(server), ToHost(marker), 0, nullptr);
        // One turn sends the queue of the main socket. Datagrams from other sockets are not
        // ordered by the marker; tests wait for those separately.
        Turn();
        const auto isMarker = [marker](const ReceivedDatagram& d) {
            return d.pierceOk && d.pierceOk->viewer == marker;
        };
        // One marker per server, because arrival at one says nothing about the other.
        ASSERT_EQ(2u, m_peer.WaitFor(isMarker, 2).size());
    }

    // The camera has read everything server sent before now: a pierce
    // request sent behind it has made its session.
    void SyncFrom(int server) {
        // Leaves a session behind on each call, and a pierce ok that Sent filters out. Tests that
        // use it must allow for the extra session.
        ++m_markers;
        const PeerHost viewer{LoopbackAddress(kInboundMarker, m_markers),
                              LoopbackAddress(kInboundMarker, m_markers)};
        const size_t before = m_parts.sessions.size();
        ASSERT_TRUE(m_peer.SendPierceRequest(server, viewer, 255, {}, {}));
        // Counts the records and not the live sessions: records only grow, while a session may
        // close again.
        ASSERT_TRUE(TurnUntil([&] { return m_parts.sessions.size() > before; }));
    }

    // The camera's datagrams with opcode, markers left out, in arrival order.
    std::vector<ReceivedDatagram> Sent(uint8_t opcode, int server = kAnyServer) {
        // Reads what has arrived by now and does not wait. To show that something was not sent,
        // call Settle first.
        const test::DatagramMatch match = WithOpcode(opcode, server);
        return m_peer.Received(
            [&match](const ReceivedDatagram& d) { return match(d) && !IsMarker(d); });
    }

    // A pong from server 0 whose private address is where it arrives, so
    // the camera keeps it and does not ping again.
    void Register(uint8_t npatType) {
        // Names the address the server saw as both public and private. Type 2 sets off nothing
        // further, while a pong of type 0 or 1 also starts NAT tests.
        const PeerAddress camera = Camera(0).address;
        ASSERT_TRUE(m_peer.SendPong(0, {camera, camera}, npatType));
        ASSERT_TRUE(TurnUntil(
            [&] { return !LocalHost().IsEmpty() && LocalHost().GetNpatType() == npatType; }));
    }

    // statuses for the next alerts at server, the last one for every later
    // alert.
    void SetAlertReplies(int server, const std::vector<int>& statuses) {
        // Starts from the server's present behaviour, so other answers stay as they were. The list
        // must not be empty: {kNoReply, 0} ignores one alert and accepts every later one, and {1}
        // refuses them all.
        ServerBehaviour behaviour = m_peer.GetBehaviour(server);
        behaviour.notificationStatuses.assign(statuses.begin(), statuses.end() - 1);
        behaviour.notificationStatus = statuses.back();
        m_peer.SetBehaviour(server, behaviour);
    }

    PeerId AccountHash() const {
        const std::string text = std::string(kLogin) + kPassword;
        PeerId hash{};
        Sha1Digest(hash.data(), text.data(), static_cast<int>(text.size()));
        return hash;
    }

    // The run identifier is read from the present client, so call this before another StartCamera
    // replaces it.
    void ExpectHeader(const ReceivedDatagram& d, uint8_t opcode) {
        EXPECT_TRUE(d.hasHeader);
        EXPECT_EQ(opcode, d.opcode);
        EXPECT_EQ(AccountHash(), d.accountHash);
        EXPECT_EQ(Client().GetRunId(), d.runId);
    }

    static void ExpectRelays(const std::vector<PeerRelay>& sent,
                             const std::vector<ProxyEntry>& got) {
        // Stops at a length mismatch, since the loop indexes both lists with one counter. The key
        // lengths are checked in the same way before 20 bytes are compared.
        ASSERT_EQ(sent.size(), got.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].address, ToPeer(got[i].GetAddress()));
            EXPECT_EQ(sent[i].isPrivate, got[i].IsPrivate());
            ASSERT_EQ(sent[i].key.size(), got[i].GetKey().Length());
            EXPECT_EQ(0, std::memcmp(sent[i].key.data(), got[i].GetKey().Data(), 20));
        }
    }

    // Members are destroyed in reverse order, so this one, declared first, goes last: m_env has
    // put TZ back by the time tzset runs.
    TimeZoneRestorer m_timeZoneRestorer;
    // Declared ahead of the environment and the parts, which are both constructed with it.
    ManualClock m_clock{kStart};
    test::CameraTestEnvironment m_env{m_clock, "server-client-test", "127.0.0.1", "127.0.0.2"};
    ObservingParts m_parts{m_clock};
    RendezvousPeer m_peer;
    // Declared after the parts and the peer, so it is destroyed before them even without TearDown.
    std::unique_ptr<MacConnectionManager> m_manager;
    uint16_t m_markers = 0;
};

// --- Registration ---

TEST_F(ServerConnectionTest, PingsBothServersAtStartThenEveryTenSeconds) {
    StartCamera();
    std::vector<ReceivedDatagram> pings = Sent(Ops::kPing);
    ASSERT_EQ(2u, pings.size());
    EXPECT_EQ(0, pings[0].server);
    EXPECT_EQ(1, pings[1].server);
    // Equal bytes mean that both servers get the same run identifier and the same registration
    // data.
    EXPECT_EQ(pings[0].bytes, pings[1].bytes);
    EXPECT_EQ(MainPort(), pings[0].sender.port);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // The interval has to be exceeded. At exactly 10,000 ms the count stays at 2 in round 1;
        // one millisecond later it is 4, and the new pings are numbers 2 and 3. Round 2 starts
        // counting from that ping.
        AdvanceAndTurn(milliseconds(10000));
        Settle();
        EXPECT_EQ(2u * round, Sent(Ops::kPing).size()) << "10 s are not more than 10 s";
        AdvanceAndTurn(milliseconds(1));
        Settle();
        pings = Sent(Ops::kPing);
        ASSERT_EQ(2u * round + 2, pings.size());
        EXPECT_EQ(0, pings[2 * round].server);
        EXPECT_EQ(1, pings[2 * round + 1].server);
    }
}

TEST_F(ServerConnectionTest, FirstPingRegistersTheCamera) {
    struct Case {
        const char* name;
        bool portRangeSet;
        bool expectLocalPort;
    };
    const Case cases[] = {
        {"no port range: no local port", false, false},
        {"port range set: the main socket's port", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before StartCamera, whose first turn sends the ping under test.
        AppSettings::SetPortRangeSet(c.portRangeSet);
        StartCamera();
        const ReceivedDatagram ping = Sent(Ops::kPing, 0).at(0);
        ExpectHeader(ping, Ops::kPing);
        // The 49-byte header and the 13 payload bytes listed below.
        EXPECT_EQ(62u, ping.Size());
        EXPECT_EQ(MainLocalAddress(), ping.localAddress);
        const uint32_t port = c.expectLocalPort ? MainPort() : 0;
        // Empty local host, Type 0, NPAT type 0, sort order 3, no relay part.
        const std::vector<uint8_t> payload(ping.bytes.begin() + 49, ping.bytes.end());
        std::vector<uint8_t> expected = {1, 1, 1, 3, 4, 7, 0, 0, 0, 0, 0, 0, 3};
        // Bytes 55 to 58: the port, big-endian.
        expected[8] = static_cast<uint8_t>(port >> 8);
        // The port field takes payload bytes 6 to 9. A port needs just the lower two: 40000 is
        // 0x9c40, so byte 8 is 0x9c and byte 9 is 0x40, with 6 and 7 left at 0.
        expected[9] = static_cast<uint8_t>(port & 0xff);
        EXPECT_EQ(expected, payload);
        ASSERT_TRUE(ping.ping.has_value());
        EXPECT_FALSE(ping.ping->hasRelayPart);
    }
}

TEST_F(ServerConnectionTest, PongWithAnotherPrivateAddressBringsAnImmediatePing) {
    struct Case {
        const char* name;
        bool privateIsWhereItArrives;
        size_t immediatePings;
    };
    const Case cases[] = {
        {"another private address", false, 2},
        {"the main socket's own address", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCamera();
        const PeerAddress camera = Camera(0).address;
        const PeerAddress privateAddress =
            c.privateIsWhereItArrives ? camera : LoopbackAddress(99, camera.port);
        ASSERT_TRUE(m_peer.SendPong(0, {camera, privateAddress}, 2));
        // Type 2 starts no NAT test, and waiting for it shows that the pong has been read in both
        // cases.
        ASSERT_TRUE(TurnUntil([&] { return LocalHost().GetNpatType() == 2; }));
        Settle();
        const std::vector<ReceivedDatagram> pings = Sent(Ops::kPing);
        // Two pings from the start, plus two at once if the private address differs. The manual
        // clock has not moved, so none of them comes from the ten-second timer.
        ASSERT_EQ(2 + c.immediatePings, pings.size());
        for (size_t i = 2; i < pings.size(); ++i) {
            ASSERT_TRUE(pings[i].ping.has_value());
            EXPECT_EQ(1, pings[i].ping->registration);
            EXPECT_EQ(0, pings[i].ping->npatType);
            EXPECT_EQ(MainLocalAddress(), pings[i].localAddress);
        }
        // The public address comes from the pong in both cases, whatever its private address was.
        EXPECT_EQ(camera, ToPeer(LocalHost().GetPublicAddress()));
    }
}

TEST_F(ServerConnectionTest, RegistrationFlagFollowsTheLocalHost) {
    StartCamera();
    EXPECT_EQ(1, Sent(Ops::kPing).at(0).ping->registration);

    Register(2);
    // One millisecond past the interval, so a regular ping goes out that reports what the pong has
    // set.
    AdvanceAndTurn(milliseconds(10001));
    Settle();
    std::vector<ReceivedDatagram> pings = Sent(Ops::kPing);
    ASSERT_EQ(4u, pings.size());
    // The flag is 1 while the local host is empty and 0 once a pong has filled it. The ping then
    // carries the NPAT type of that pong as well.
    EXPECT_EQ(0, pings[2].ping->registration);
    EXPECT_EQ(2, pings[2].ping->npatType);
    // The ping rebuilt the local host around the main socket's address.
    EXPECT_EQ(MainLocalAddress(), ToPeer(LocalHost().GetPrivateAddress()));

    // Empties the local host, and the next pair of pings, numbers 4 and 5, registers from the
    // start again.
    Client().ResetLocalHost();
    EXPECT_TRUE(LocalHost().IsEmpty());
    AdvanceAndTurn(milliseconds(10001));
    Settle();
    pings = Sent(Ops::kPing);
    ASSERT_EQ(6u, pings.size());
    EXPECT_EQ(1, pings[4].ping->registration);
    EXPECT_EQ(0, pings[4].ping->npatType);
    EXPECT_TRUE(LocalHost().IsEmpty()) << "a ping does not rebuild an empty local host";
}

// --- NAT tests ---

TEST_F(ServerConnectionTest, NatTestsGoWhereThePongOrRetestSays) {
    enum Trigger { kPongType0, kPongType1, kRetest };
    struct Case {
        const char* name;
        int server;
        Trigger trigger;
    };
    const Case cases[] = {
        {"pong type 0 from server 0", 0, kPongType0}, {"pong type 0 from server 1", 1, kPongType0},
        {"pong type 1 from server 0", 0, kPongType1}, {"pong type 1 from server 1", 1, kPongType1},
        {"retest from server 0", 0, kRetest},         {"retest from server 1", 1, kRetest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCamera();
        const PeerAddress camera = Camera(c.server).address;
        if (c.trigger == kRetest)
            ASSERT_TRUE(m_peer.SendNpatRetest(c.server));
        else
            ASSERT_TRUE(
                m_peer.SendPong(c.server, {camera, camera}, c.trigger == kPongType0 ? 0 : 1));
        // A retest leads to the same second test as a pong of type 1, so type 0 is the one case
        // that expects the first test.
        const bool first = c.trigger == kPongType0;
        const uint8_t opcode = first ? Ops::kNpatTest : Ops::kNpatTest2;
        // These datagrams leave from sockets of their own, and a marker on the main socket cannot
        // vouch for them. Hence the wait for two before Settle.
        ASSERT_TRUE(TurnUntilReceived(WithOpcode(opcode), 2));
        Settle();
        const std::vector<ReceivedDatagram> tests = Sent(opcode);
        ASSERT_EQ(2u, tests.size());
        // The other kind of test must not be sent along with the expected one.
        EXPECT_TRUE(Sent(first ? Ops::kNpatTest2 : Ops::kNpatTest).empty());
        for (const ReceivedDatagram& d : tests) {
            ExpectHeader(d, opcode);
            EXPECT_EQ(MainLocalAddress(), d.localAddress);
            EXPECT_NE(MainPort(), d.sender.port);
        }
        if (first) {
            // From two fresh sockets, each naming its own port, to the
            // replying server.
            EXPECT_NE(tests[0].sender.port, tests[1].sender.port);
            for (size_t i = 0; i < 2; ++i) {
                const ReceivedDatagram& d = tests[i];
                // 49 header bytes and 10 for the test data.
                EXPECT_EQ(59u, d.Size());
                EXPECT_EQ(c.server, d.server);
                EXPECT_EQ(m_peer.MainPort(c.server), d.port);
                ASSERT_TRUE(d.natTest.has_value());
                EXPECT_EQ(1, d.natTest->kind);
                EXPECT_EQ(i, d.natTest->index);
                EXPECT_EQ(d.sender.port, d.natTest->port);
            }
            // One random value shared by both datagrams marks them as a pair.
            EXPECT_EQ(tests[0].natTest->random, tests[1].natTest->random);
        } else {
            // From one fresh socket: first to the other server's test port,
            // then to the replying server.
            EXPECT_EQ(tests[0].sender.port, tests[1].sender.port);
            // With server 0 replying, the first datagram goes to server 1 at its main port plus 1,
            // and the second to server 0 at its main port.
            EXPECT_EQ(1 - c.server, tests[0].server);
            EXPECT_EQ(m_peer.MainPort(1 - c.server) + 1, tests[0].port);
            EXPECT_EQ(c.server, tests[1].server);
            EXPECT_EQ(m_peer.MainPort(c.server), tests[1].port);
            for (const ReceivedDatagram& d : tests) {
                // The header plus a four-byte port. The port is the one the datagram really came
                // from, which the peer can compare.
                EXPECT_EQ(53u, d.Size());
                EXPECT_EQ(std::optional<uint32_t>(d.sender.port), d.natTest2Port);
            }
        }
    }
}

// --- Keep-alives ---

TEST_F(ServerConnectionTest, KeepAlivesStartAfter301SecondsAndRepeatUntilAReply) {
    SettingsStore().SetBool("SendServerKeepAlives", true);
    StartCamera();
    // Returns all keep-alives since StartCamera, not just the new ones, so the expected values
    // below grow from 0 to 6.
    const auto keepAlivesAfter = [this](milliseconds step) {
        AdvanceAndTurn(step);
        Settle();
        return Sent(Ops::kKeepAlive).size();
    };
    EXPECT_EQ(0u, keepAlivesAfter(milliseconds(300999)));
    EXPECT_EQ(2u, keepAlivesAfter(milliseconds(1)));  // 301 s
    const std::vector<ReceivedDatagram> first = Sent(Ops::kKeepAlive);
    // Each round goes to both servers, server 0 first. A keep-alive is the bare 49-byte header.
    EXPECT_EQ(0, first[0].server);
    EXPECT_EQ(1, first[1].server);
    for (const ReceivedDatagram& d : first) {
        ExpectHeader(d, Ops::kKeepAlive);
        EXPECT_EQ(49u, d.Size());
    }
    // Without a reply the interval drops to 5 s: nothing new at 305.999 s, two more at 306 s.
    EXPECT_EQ(2u, keepAlivesAfter(milliseconds(4999)));
    EXPECT_EQ(4u, keepAlivesAfter(milliseconds(1)));  // 306 s

    // A reply at 306 s puts the next keep-alive at 607 s.
    const PeerHost moved{LoopbackAddress(77, 5000), LoopbackAddress(77, 5000)};
    ASSERT_TRUE(m_peer.SendKeepAlive(1, moved));
    // Waits without moving the manual clock, so the reply counts as received at 306 s.
    ASSERT_TRUE(TurnUntil([&] { return ToPeer(LocalHost()) == moved; }));
    // At 311 s the five-second repeat would be due if the reply had not ended it.
    EXPECT_EQ(4u, keepAlivesAfter(milliseconds(5000)));
    // 311 s and 295.999 s make 606.999 s, one millisecond short of 301 s after the reply.
    EXPECT_EQ(4u, keepAlivesAfter(milliseconds(295999)));
    EXPECT_EQ(6u, keepAlivesAfter(milliseconds(1)));
}

TEST_F(ServerConnectionTest, NoKeepAlivesWhenTheSettingIsOff) {
    StartCamera();
    // Covers 301 s and three repeat intervals, 316 s in all, so both the first keep-alive and its
    // repeats would have shown up.
    for (int i = 0; i < 4; ++i) AdvanceAndTurn(milliseconds(i == 0 ? 301000 : 5000));
    Settle();
    EXPECT_TRUE(Sent(Ops::kKeepAlive).empty());
}

TEST_F(ServerConnectionTest, KeepAliveReplyReplacesTheLocalHostOnANewPublicAddress) {
    struct Case {
        const char* name;
        PeerAddress publicAddress;
        bool replaces;
    };
    const Case cases[] = {
        {"same public IPv4, another port", LoopbackAddress(1, 1234), false},
        {"another public IPv4", LoopbackAddress(77, 1234), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCamera();
        Register(2);
        const PeerHost before = ToPeer(LocalHost());
        const PeerHost reply{c.publicAddress, LoopbackAddress(78, 1234)};
        ASSERT_TRUE(m_peer.SendKeepAlive(0, reply));
        // In the first case nothing changes, so there is no condition to wait for. The sync proves
        // that the reply was read and left the host alone.
        SyncFrom(0);
        EXPECT_EQ(c.replaces ? reply : before, ToPeer(LocalHost()));
        // A replaced host starts at type 0; the type 2 from the pong does not carry over.
        EXPECT_EQ(c.replaces ? 0 : 2, LocalHost().GetNpatType());
    }
}

// --- Alerts ---

TEST_F(ServerConnectionTest, AlertsAreResentAlternatingUntilAcknowledgedOrRefused) {
    struct Case {
        const char* name;
        bool motion;
        // Each server's answers to its alerts, the last repeated.
        std::vector<int> server1;
        std::vector<int> server2;
        const char* destinations;
        // The alert step after which the notification setting is off; 0:
        // never.
        int offAfterStep;
    };
    // An alert goes to server 1, then in turn to each, six times at most. With {kNoReply, 0} and
    // {1}, server 1 ignores the first, server 2 refuses the second and server 1 accepts the third:
    // "121". A refusal switches the setting off even so, but one step after the last send, at step
    // 4. With server 1 alone refusing, all six sends come first and the setting goes off at step
    // 7.
    const Case cases[] = {
        {"no replies", true, {kNoReply}, {kNoReply}, "121212", 0},
        {"server 1 accepts", true, {0}, {kNoReply}, "1", 0},
        {"server 2 accepts", true, {kNoReply}, {0}, "12", 0},
        {"both refuse", true, {1}, {1}, "12", 2},
        {"server 1 alone refuses", true, {1}, {kNoReply}, "121212", 7},
        {"server 2 refuses, then server 1 accepts", true, {kNoReply, 0}, {1}, "121", 4},
        {"sound: no replies", false, {kNoReply}, {kNoReply}, "121212", 0},
        {"sound: both refuse", false, {1}, {1}, "12", 2},
        {"sound: server 1 alone refuses", false, {1}, {kNoReply}, "121212", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have switched the alert off, so the settings are saved afresh before
        // the camera starts.
        SaveCamera();
        SetAlertReplies(0, c.server1);
        SetAlertReplies(1, c.server2);
        StartCamera();
        if (c.motion)
            Client().SetMotionPending();
        else
            Client().SetSoundPending();
        // Eight steps run past the six sends and the step that follows them, so a seventh alert
        // would be seen.
        for (int step = 1; step <= 8; ++step) {
            SCOPED_TRACE(step);
            AdvanceAndTurn(milliseconds(5001));
            // The order matters: the alert must reach the servers before they answer, and the
            // answers must be read before the setting is checked. Both servers are synced because
            // either may have been asked.
            Settle();
            SyncFrom(0);
            SyncFrom(1);
            // Loads the stored settings anew at each step, since the client changes the saved
            // value.
            const CameraSettings settings(0);
            // offAfterStep 4 means on at steps 1 to 3 and off from step 4; 0 means on throughout.
            const bool on = c.offAfterStep == 0 || step < c.offAfterStep;
            EXPECT_EQ(on, c.motion ? settings.notifyOnMotion : settings.notifyOnSound);
            // A refused motion alert leaves the sound setting alone, and the reverse.
            EXPECT_TRUE(c.motion ? settings.notifyOnSound : settings.notifyOnMotion);
        }
        std::string destinations;
        for (const ReceivedDatagram& d :
             Sent(c.motion ? Ops::kMotionNotification : Ops::kSoundNotification))
            destinations += d.server == 0 ? '1' : '2';
        EXPECT_EQ(c.destinations, destinations);
        EXPECT_TRUE(Sent(c.motion ? Ops::kSoundNotification : Ops::kMotionNotification).empty());
    }
}

TEST_F(ServerConnectionTest, MotionAlertsGoBeforeSoundAlerts) {
    StartCamera();
    Client().SetMotionPending();
    Client().SetSoundPending();
    // Leaves room for all twelve sends, six for each kind, with both servers silent.
    for (int step = 0; step < 13; ++step) {
        AdvanceAndTurn(milliseconds(5001));
        Settle();
    }
    std::string kinds;
    std::string destinations;
    // Walks through the full record in arrival order; two separate Sent calls would lose the order
    // between the kinds.
    for (const ReceivedDatagram& d : m_peer.Received()) {
        if (!d.hasHeader ||
            (d.opcode != Ops::kMotionNotification && d.opcode != Ops::kSoundNotification))
            continue;
        kinds += d.opcode == Ops::kMotionNotification ? 'M' : 'S';
        destinations += d.server == 0 ? '1' : '2';
    }
    // Sound waits until motion has used up its six sends, and then starts with server 1 again.
    EXPECT_EQ("MMMMMMSSSSSS", kinds);
    EXPECT_EQ("121212121212", destinations);
}

TEST_F(ServerConnectionTest, AlertsCarryTheDescriptionAndTheWallClockTime) {
    const std::string eventName = "20180304050606 motion";
    CameraStatusTable::SetMotionNotification(0, eventName);
    // Only the name is wanted here: the alert is raised below.
    CameraStatusTable::TakeMotionNotification(0);
    // Server 1 accepts at once, so there is exactly one motion alert to look at.
    SetAlertReplies(0, {0});
    StartCamera();

    Client().SetMotionPending();
    // The clock starts at 05:06:02, and 5.001 s later the text shows 05:06:07: the fraction is cut
    // off.
    AdvanceAndTurn(milliseconds(5001));  // 05:06:07.001
    ASSERT_EQ(1u, m_peer.WaitFor(WithOpcode(Ops::kMotionNotification), 1).size());
    const ReceivedDatagram motion = Sent(Ops::kMotionNotification).at(0);
    ExpectHeader(motion, Ops::kMotionNotification);
    EXPECT_EQ(0, motion.server);
    // In the C++ literal two backslashes stand for one, so the text holds a backslash, the letter
    // n and, between date and time, three spaces. It is 28 bytes long.
    const std::string text = "Porch\\n2018-03-04   05:06:07";
    // The time format starts with a backslash and an n, not a line break.
    const std::vector<uint8_t> start(motion.bytes.begin() + 49, motion.bytes.begin() + 56);
    EXPECT_EQ((std::vector<uint8_t>{'P', 'o', 'r', 'c', 'h', 0x5c, 0x6e}), start);
    ASSERT_TRUE(motion.motion.has_value());
    EXPECT_EQ(text, motion.motion->text);
    const ByteBuffer cameraHash = HashFromHex(CameraSettings(0).CameraHash());
    ASSERT_EQ(20u, cameraHash.Length());
    EXPECT_EQ(0, std::memcmp(cameraHash.Data(), motion.motion->cameraHash.data(), 20));
    EXPECT_EQ(eventName, motion.motion->eventName);
    EXPECT_EQ(kDescription, motion.motion->description);
    // Each text ends in a zero byte and the 20-byte hash does not: 49 + 28 + 1 + 20 + 21 + 1 + 5 +
    // 1 = 126 bytes.
    EXPECT_EQ(49 + text.size() + 1 + 20 + eventName.size() + 1 + std::strlen(kDescription) + 1,
              motion.Size());

    // Makes sure the acceptance has been read, as a motion alert still pending would go ahead of
    // the sound alert raised next.
    SyncFrom(0);
    EXPECT_EQ(0, Client().GetMotionCounter()) << "server 1 accepted";
    Client().SetSoundPending();
    AdvanceAndTurn(milliseconds(5001));  // 05:06:12.002
    ASSERT_EQ(1u, m_peer.WaitFor(WithOpcode(Ops::kSoundNotification), 1).size());
    const ReceivedDatagram sound = Sent(Ops::kSoundNotification).at(0);
    ExpectHeader(sound, Ops::kSoundNotification);
    EXPECT_EQ(std::optional<std::string>("Porch\\n2018-03-04   05:06:12"), sound.soundText);
    // A sound alert ends after its text, with no camera hash, event name or description: 49 + 28 +
    // 1 = 78 bytes.
    EXPECT_EQ(49 + sound.soundText.value_or("").size() + 1, sound.Size());
}

// --- Viewer requests ---

TEST_F(ServerConnectionTest, PierceRequestForAViewerOfUnknownTypeIsAnsweredBeforeTheSession) {
    StartCamera();
    Register(2);
    ASSERT_TRUE(m_peer.SendPierceRequest(0, kExternalViewer, 255, {}, {}));
    ASSERT_TRUE(TurnUntil([&] { return m_manager->GetSessionCount() == 1; }));
    EXPECT_EQ(kExternalViewer, ToPeer(m_manager->GetSession(0).GetRemoteHost()));
    EXPECT_EQ(255, m_manager->GetSession(0).GetRemoteHost().GetNpatType());
    EXPECT_EQ(m_manager->GetMainSocket(), m_manager->GetSession(0).GetSocket());
    // One datagram for the server was already waiting on the main socket when the manager asked
    // for the session.
    EXPECT_EQ(1, m_parts.sessions.at(0).serverQueueAtCreation) << "the pierce ok came first";
    Settle();
    std::vector<ReceivedDatagram> oks = Sent(Ops::kPierceOk);
    ASSERT_EQ(1u, oks.size());
    ExpectHeader(oks[0], Ops::kPierceOk);
    // 49 header bytes and 16 for the viewer. An answer that names a port is four bytes longer, 69.
    EXPECT_EQ(65u, oks[0].Size());
    EXPECT_EQ(0, oks[0].server);
    EXPECT_EQ(MainPort(), oks[0].sender.port);
    EXPECT_EQ(kExternalViewer, oks[0].pierceOk->viewer);

    // The same request again is answered again but makes no session.
    ASSERT_TRUE(m_peer.SendPierceRequest(0, kExternalViewer, 255, {}, {}));
    ASSERT_TRUE(
        TurnUntilReceived([](const ReceivedDatagram& d) { return d.pierceOk && !IsMarker(d); }, 2));
    // The live count alone would miss a session that was made and dropped again, so the records
    // are counted too.
    EXPECT_EQ(1u, m_manager->GetSessionCount());
    EXPECT_EQ(1u, m_parts.sessions.size());
}

TEST_F(ServerConnectionTest, PierceRequestGetsTheSocketTheNatTypesCallFor) {
    // What the server is told: nothing, a pierce ok without a port, one with the port of the
    // session's socket, or one with port 1.
    enum PierceOk { kNone, kNoPort, kSessionPort, kPortOne };
    struct Case {
        const char* name;
        uint8_t localType;
        uint8_t viewerType;
        PeerHost viewer;
        bool ownSocket;
        size_t extraSockets;
        PierceOk pierceOk;
    };
    const Case cases[] = {
        {"local type 2 shares the main socket", 2, 1, kExternalViewer, false, 0, kNone},
        {"an internal viewer shares it", 1, 1, kInternalViewer, false, 0, kNone},
        {"a viewer of unknown type shares it", 1, 255, kExternalViewer, false, 0, kNoPort},
        {"local type 1: a socket of its own, its port to the server", 1, 1, kExternalViewer, true,
         1, kSessionPort},
        {"local type 3: one more socket tells port 1", 3, 1, kExternalViewer, true, 2, kPortOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCamera();
        // Sets the camera's own NPAT type, which together with the viewer's type and address
        // decides the socket.
        Register(c.localType);
        ASSERT_TRUE(m_peer.SendPierceRequest(0, c.viewer, c.viewerType, {}, {}));
        ASSERT_TRUE(TurnUntil([&] { return m_manager->GetSessionCount() == 1; }));
        Settle();
        const ClientConnection& session = m_manager->GetSession(0);
        EXPECT_EQ(c.viewer, ToPeer(session.GetRemoteHost()));
        EXPECT_EQ(c.ownSocket, session.GetSocket() != m_manager->GetMainSocket());
        // Tells an own socket from a shared one, and for local type 3 also shows the second extra
        // socket, from which the pierce ok goes out.
        EXPECT_EQ(c.extraSockets, m_manager->GetExtraSocketCount());

        const std::vector<ReceivedDatagram> oks = Sent(Ops::kPierceOk);
        // The session is made in each case, so a missing pierce ok is a result of its own and not
        // a lost request.
        ASSERT_EQ(c.pierceOk == kNone ? 0u : 1u, oks.size());
        if (c.pierceOk == kNone)
            continue;
        const ReceivedDatagram& ok = oks[0];
        ExpectHeader(ok, Ops::kPierceOk);
        EXPECT_EQ(0, ok.server);
        EXPECT_EQ(c.viewer, ok.pierceOk->viewer);
        EXPECT_EQ(c.pierceOk == kNoPort ? 65u : 69u, ok.Size());
        const uint16_t sessionPort = session.GetSocket()->GetLocalPort();
        if (c.pierceOk == kSessionPort) {
            // The answer travels from the main socket but names the port of the session's socket,
            // so the two ports differ.
            EXPECT_EQ(std::optional<uint32_t>(sessionPort), ok.pierceOk->port);
            EXPECT_EQ(MainPort(), ok.sender.port);
        } else if (c.pierceOk == kPortOne) {
            EXPECT_EQ(std::optional<uint32_t>(1), ok.pierceOk->port);
            // Neither the main socket nor the session's: the sender is the additional socket of
            // type 3.
            EXPECT_NE(MainPort(), ok.sender.port);
            EXPECT_NE(sessionPort, ok.sender.port);
        } else {
            EXPECT_EQ(MainPort(), ok.sender.port);
        }
    }
}

TEST_F(ServerConnectionTest, RepeatedPierceRequestKeepsTheSessionUnlessThePortChanged) {
    StartCamera();
    Register(1);
    const auto pierceOks = [](const ReceivedDatagram& d) { return d.pierceOk && !IsMarker(d); };
    ASSERT_TRUE(m_peer.SendPierceRequest(0, kExternalViewer, 1, {}, {}));
    ASSERT_TRUE(TurnUntilReceived(pierceOks, 1));
    ASSERT_EQ(1u, m_manager->GetSessionCount());
    // Local type 1 gives the session its own socket. This port is what a repeated request must be
    // told again.
    const uint16_t port = m_manager->GetSession(0).GetSocket()->GetLocalPort();

    // A resend: the server hears the session's port again, nothing else.
    ASSERT_TRUE(m_peer.SendPierceRequest(0, kExternalViewer, 1, {}, {}));
    ASSERT_TRUE(TurnUntilReceived(pierceOks, 2));
    const std::vector<ReceivedDatagram> oks = Sent(Ops::kPierceOk);
    ASSERT_EQ(2u, oks.size());
    EXPECT_EQ(std::optional<uint32_t>(port), oks[1].pierceOk->port);
    // A single record shows that the resend did not replace the session with an equal one.
    EXPECT_EQ(1u, m_parts.sessions.size());
    EXPECT_EQ(1u, m_manager->GetSessionCount());
    EXPECT_EQ(1u, m_manager->GetExtraSocketCount());

    // The viewer came back from another private port: a new session
    // replaces the old one, socket and all.
    PeerHost moved = kExternalViewer;
    // The port changes from 40001 to 40002 on the private side only; the public address stays the
    // same and still a new session is due.
    moved.privateAddress.port = 40002;
    ASSERT_TRUE(m_peer.SendPierceRequest(0, moved, 1, {}, {}));
    // Both conditions are needed: the second record shows the new session, and the count of one
    // shows that the old session is gone.
    ASSERT_TRUE(TurnUntil(
        [&] { return m_parts.sessions.size() == 2 && m_manager->GetSessionCount() == 1; }));
    EXPECT_EQ(moved, ToPeer(m_manager->GetSession(0).GetRemoteHost()));
    // Would be 2 if the socket of the replaced session had been left behind.
    EXPECT_EQ(1u, m_manager->GetExtraSocketCount());
}

TEST_F(ServerConnectionTest, PierceRequestHandsItsRelaysAndTokenToTheSession) {
    struct Case {
        const char* name;
        std::vector<PeerRelay> relays;
    };
    const Case cases[] = {
        {"no relays, no token", {}},
        {"two relays and a token",
         {{LoopbackAddress(20, 443), false, Filled(1)},
          {LoopbackAddress(21, 8443), true, Filled(101)}}},
    };
    const PeerId token = Filled(200);
    StartCamera();
    Register(2);
    uint8_t viewerAddress = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerHost viewer{LoopbackAddress(viewerAddress, 40001),
                              LoopbackAddress(viewerAddress, 40001)};
        ++viewerAddress;
        const size_t before = m_parts.sessions.size();
        // The token is passed in both cases. Without relays the session still receives an empty
        // one, so the token counts only together with relays.
        ASSERT_TRUE(m_peer.SendPierceRequest(0, viewer, 255, c.relays, token));
        ASSERT_TRUE(TurnUntil([&] { return m_parts.sessions.size() == before + 1; }));
        // The deque does not move its elements when it grows, so this reference stays valid.
        const SessionLog& log = m_parts.sessions.back();
        EXPECT_EQ(viewer, ToPeer(log.viewer));
        ExpectRelays(c.relays, log.relays);
        if (c.relays.empty()) {
            EXPECT_EQ(0u, log.token.Length());
        } else {
            ASSERT_EQ(token.size(), log.token.Length());
            EXPECT_EQ(0, std::memcmp(token.data(), log.token.Data(), token.size()));
        }
    }
}

TEST_F(ServerConnectionTest, PorterRequestIsAnsweredAtTheNamedPortAndMakesASession) {
    StartCamera();
    const std::vector<PeerRelay> relays = {{LoopbackAddress(20, 443), false, Filled(1)}};
    const PeerId token = Filled(200);
    // Only the low 16 bits of the port field count.
    const uint32_t portField = 0x00050000u | m_peer.OtherPort();
    ASSERT_TRUE(m_peer.SendPorterRequest(0, portField, kExternalViewer, relays, token));
    ASSERT_TRUE(TurnUntilReceived(WithOpcode(Ops::kPorterResponse), 1));
    const ReceivedDatagram response = Sent(Ops::kPorterResponse).at(0);
    ExpectHeader(response, Ops::kPorterResponse);
    EXPECT_EQ(49u, response.Size());
    // The answer went to the named port, which belongs to neither server.
    EXPECT_EQ(RendezvousPeer::kNoServer, response.server);
    EXPECT_EQ(m_peer.OtherPort(), response.port);
    EXPECT_EQ(MainPort(), response.sender.port);
    EXPECT_EQ(MainLocalAddress(), response.localAddress);

    ASSERT_TRUE(TurnUntil([&] { return m_manager->GetSessionCount() == 1; }));
    const ClientConnection& session = m_manager->GetSession(0);
    EXPECT_EQ(kExternalViewer, ToPeer(session.GetRemoteHost()));
    // Type 255 is the value for a viewer of unknown type, and such a viewer shares the main
    // socket, as the next check shows.
    EXPECT_EQ(255, session.GetRemoteHost().GetNpatType());
    EXPECT_EQ(m_manager->GetMainSocket(), session.GetSocket());
    ExpectRelays(relays, m_parts.sessions.at(0).relays);
    ASSERT_EQ(token.size(), m_parts.sessions.at(0).token.Length());
}

// --- Acceptance ---

TEST_F(ServerConnectionTest, RepliesWithForeignIdentifiersHaveNoEffect) {
    struct Case {
        const char* name;
        SendOptions options;
    };
    const Case cases[] = {
        {"foreign run identifier", ForeignRunId()},
        {"foreign account hash", ForeignAccountHash()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCamera();
        const PeerHost elsewhere{LoopbackAddress(66, 1000), LoopbackAddress(66, 1000)};
        // A pong of type 0 would both fill the local host and start NAT tests if it were accepted,
        // so several checks below would notice it.
        ASSERT_TRUE(m_peer.SendPong(0, elsewhere, 0, c.options));
        ASSERT_TRUE(m_peer.SendKeepAlive(0, elsewhere, c.options));
        ASSERT_TRUE(m_peer.SendPierceRequest(0, kExternalViewer, 255, {}, {}, c.options));
        ASSERT_TRUE(m_peer.SendNpatRetest(0, c.options));
        // Taken before the sync, whose marker adds one session. The refused pierce request must
        // add none.
        const size_t before = m_parts.sessions.size();
        // The marker follows the four datagrams from the same server, so once its session exists
        // they have been read.
        SyncFrom(0);
        // Gives any answer the time to arrive before the checks for absence. The clock has not
        // moved, so nothing sent here can be a repeat.
        Settle();
        EXPECT_TRUE(LocalHost().IsEmpty());
        EXPECT_EQ(before + 1, m_parts.sessions.size()) << "only the marker's session";
        EXPECT_TRUE(Sent(Ops::kPierceOk).empty());
        EXPECT_TRUE(Sent(Ops::kNpatTest).empty());
        EXPECT_TRUE(Sent(Ops::kNpatTest2).empty());
    }
}

TEST_F(ServerConnectionTest, DatagramFromAnAddressThatIsNoServerGoesToTheSessions) {
    StartCamera();
    ASSERT_TRUE(m_peer.SendPierceRequest(0, kExternalViewer, 255, {}, {}));
    // A session has to exist first, as a datagram that does not come from a server is offered to
    // sessions.
    ASSERT_TRUE(TurnUntil([&] { return m_parts.sessions.size() == 1; }));
    const SessionLog& log = m_parts.sessions.at(0);

    // Right account hash and run identifier, but not from a server.
    const PeerHost elsewhere{LoopbackAddress(66, 1000), LoopbackAddress(66, 1000)};
    ASSERT_TRUE(m_peer.SendPong(0, elsewhere, 0, FromOtherSocket()));
    ASSERT_TRUE(TurnUntil([&] { return !log.offered.empty(); }));
    // The session sees the true sender, the peer's other socket, and not one of the servers.
    EXPECT_EQ(LoopbackAddress(1, m_peer.OtherPort()),
              ToPeer(log.offered[0].sender.GetPublicAddress()));
    // The session gets it from offset 28: the pong's 58 bytes less 28.
    ASSERT_EQ(30u, log.offered[0].body.size());
    // Index 12 of the shortened body is offset 40 of the datagram, 28 + 12, where the opcode
    // stands.
    EXPECT_EQ(Ops::kPong, log.offered[0].body[12]);
    Settle();
    // The pong was offered to a session but not handled as a registration: no local host, and no
    // NAT test for its type 0.
    EXPECT_TRUE(LocalHost().IsEmpty());
    EXPECT_TRUE(Sent(Ops::kNpatTest).empty());
}

}  // namespace
}  // namespace vyra
