/*
 * Runs MacConnectionManager against scripted network parts, a manual clock and real UDP sockets on
 * the loopback address. The manager asks FakeParts for its router, sessions, LAN socket and relay
 * listener; these record what reaches them, in vectors or in a shared EventLog, and the tests read
 * the records after ticking. Port searches and name lookups run on worker threads, so tests turn
 * the manager until an answer lands and use gates to hold one back. The last test puts the manager
 * under a ConnectionOperationQueue and checks turns and teardown on its thread.
 */
#include "net/MacConnectionManager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "core/HostName.h"
#include "core/Notifications.h"
#include "core/SettingsStore.h"
#include "events/CameraRecorder.h"
#include "media/CameraStatusTable.h"
#include "net/AutoConfigRouter.h"
#include "net/BoundPort.h"
#include "net/ClientConnection.h"
#include "net/ConnectionOperationQueue.h"
#include "net/LanDiscoverySocket.h"
#include "net/NetworkParts.h"
#include "net/RelayListener.h"
#include "net/RouterMapper.h"
#include "net/ServerConnection.h"
#include "net/USocket.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "support/TurnUntil.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

constexpr uint32_t kLoopback = 0x7f000001;

// Something every test's parts append to, in order.
struct EventLog {
    // The teardown test has the network thread add events while the test owns the log, so both
    // sides lock. Get() returns a copy for the same reason.
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> Get() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Takes a peer datagram when the sender's public IPv4 address is its
// viewer's (the loose rule a real session applies).
class RecordingSession final : public ClientConnection {
public:
    RecordingSession(USocket* socket, ConnectionManager* manager, EventLog& log)
        : ClientConnection(socket, manager), m_log(log) {}
    bool OnReceive(const Host& sender, const uint8_t* data, uint32_t length, USocket*) override {
        // Ports and private addresses are ignored here, so two viewers behind one public address
        // both match. The routing test needs this to show that the manager itself picks the exact
        // viewer first.
        if (sender.GetPublicAddress().GetIPv4() != GetRemoteHost().GetPublicAddress().GetIPv4())
            return false;
        received.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }
    void Close() override {
        // Logged on the first call alone, so a repeated Close() doesn't add a second event; the
        // base class is called each time.
        if (!IsClosed())
            m_log.Add("session closed");
        ClientConnection::Close();
    }
    void SendConnectRequest(USocket*, const Host&, int) override {}
    void OnConnect(bool) override {}
    void OnAccept(bool) override {}
    void OnClosing(int) override {}
    void OnMessage(const ByteBuffer&) override {}
    void OnDatagram(const ByteBuffer&) override {}
    std::vector<std::string> received;

private:
    EventLog& m_log;
};

class FakeLanSocket final : public LanDiscoverySocket {
public:
    explicit FakeLanSocket(EventLog& log) : m_log(log) {}
    // The manager owns this socket, so its destruction marks the manager's own end in the log.
    // That holds just for camera 0, the one that makes a LAN socket.
    ~FakeLanSocket() override { m_log.Add("manager destroyed"); }
    bool IsValid() const override { return valid; }
    int Process() override { return processResult; }
    // Every attempt is logged, failed ones too, and the result follows the valid flag that a test
    // sets.
    bool Listen(int port) override {
        m_log.Add("listen " + std::to_string(port));
        return valid;
    }
    bool valid = true;
    int processResult = 0;

private:
    EventLog& m_log;
};

// Opens no socket and does nothing in a turn; it shows whether a manager made a relay listener at
// all.
class FakeRelay final : public RelayListener {
public:
    int Tick() override { return 0; }
    bool IsListening() const override { return true; }
    uint16_t GetPort() const override { return 13000; }
    int GetPairCount() const override { return 0; }
    std::array<uint8_t, 20> GetKey() const override { return {}; }
};

class ScriptedRouter final : public RouterMapper {
public:
    ScriptedRouter(std::function<int(int)> answer, std::vector<int>& asked)
        : m_answer(std::move(answer)), m_asked(asked) {}
    int AddUDPPortRoute(int port) override {
        // Recorded before the answer is worked out, so an answer function that looks at
        // routerPorts.size() already counts this request: it sees 1 during the first question.
        m_asked.push_back(port);
        return m_answer(port);
    }
    int AddTCPPortRoute(int) override { return kNoRouter; }

private:
    std::function<int(int)> m_answer;
    std::vector<int>& m_asked;
};

// The managers use these parts and their objects refer to the log and routerPorts, so the parts
// have to outlive each manager built from them.
class FakeParts : public NetworkParts {
public:
    explicit FakeParts(Clock& clock) : NetworkParts(clock) {}

    std::unique_ptr<RouterMapper> CreateRouter() override {
        ++routersMade;
        // The router gets a copy of routerAnswer as it is now. A later change to routerAnswer
        // reaches the next router made, not this one.
        return std::make_unique<ScriptedRouter>(routerAnswer, routerPorts);
    }
    std::atomic<int> routersMade{0};
    std::unique_ptr<ClientConnection> CreateSession(USocket* socket, MacConnectionManager& manager,
                                                    int) override {
        auto session = std::make_unique<RecordingSession>(socket, &manager, log);
        // A plain pointer to an object that the manager owns. It dangles once the manager reaps
        // the session or is destroyed, so a test reads it before that. lanSocket below follows the
        // same rule.
        sessions.push_back(session.get());
        return session;
    }
    std::unique_ptr<LanDiscoverySocket> CreateLanSocket() override {
        auto lan = std::make_unique<FakeLanSocket>(log);
        lanSocket = lan.get();
        return lan;
    }
    std::unique_ptr<RelayListener> CreateRelayListener() override {
        log.Add("relay listener");
        return std::make_unique<FakeRelay>();
    }

    // Without a script of its own, a test behaves as if no router were there.
    std::function<int(int)> routerAnswer = [](int) { return RouterMapper::kNoRouter; };
    std::vector<int> routerPorts;
    std::vector<RecordingSession*> sessions;
    FakeLanSocket* lanSocket = nullptr;
    EventLog log;
};

// A plain UDP socket on 127.0.0.1 standing in for a rendezvous server or a
// viewer.
class UdpPeer {
public:
    // The address is left with port 0, so the system picks one; BoundPort reads it back for the
    // tests to send to.
    UdpPeer() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_port = BoundPort(m_fd);
    }
    ~UdpPeer() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }
    Host AsHost() const { return Host(0, NetAddress(kLoopback, m_port)); }
    // Takes the bytes with their length, so the zero bytes in a binary datagram go out as well.
    void SendTo(uint16_t port, const std::string& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kLoopback);
        to.sin_port = htons(port);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram within a couple of seconds (at once with
    // waitMs 0), or nullopt.
    std::optional<std::string> Receive(int waitMs = 2000) const {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return std::nullopt;
        // One recv takes one whole datagram; the ones expected here are far smaller than this
        // buffer.
        char buffer[2048];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, n));
    }

    std::optional<std::string> ReceiveNow() const { return Receive(0); }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Copies the bytes out because the offset needn't be aligned for a 32-bit read. The caller must
// have checked that offset + 4 lies within the string.
uint32_t Big32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return ntohl(value);
}

class MacConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_env.IsReady());
        ASSERT_TRUE(m_env.SaveCameras(1));
    }

    std::unique_ptr<MacConnectionManager> Make(int index = 0) {
        // The constructor may leave a port search running on the router worker. Waiting for its
        // end here lets tests use the main socket and its port straight away.
        auto manager = std::make_unique<MacConnectionManager>(index, m_parts);
        FinishPortSearch(*manager);
        return manager;
    }
    // Turns until a router-mapped port search (on the router worker) ended.
    static void FinishPortSearch(MacConnectionManager& manager) {
        EXPECT_TRUE(test::TurnUntil([&] { return !manager.IsFindingMainPort(); },
                                    [&] { manager.Tick(); }));
    }

    // A peer datagram as a viewer sends it: account hash, its private
    // address, then body.
    static std::string PeerDatagram(const ByteBuffer& hash, const NetAddress& privateAddress,
                                    const std::string& body) {
        // The hash takes 20 bytes and the address 8, so the body starts at byte 28 and a datagram
        // with an empty body is 28 bytes long.
        std::string bytes(reinterpret_cast<const char*>(hash.Data()), hash.Length());
        uint8_t address[NetAddress::kWireSize];
        privateAddress.Write(address);
        bytes.append(reinterpret_cast<const char*>(address), sizeof address);
        return bytes + body;
    }

    static Host Viewer(uint32_t publicIp, int publicPort, uint32_t privateIp, int privatePort,
                       int npatType) {
        Host viewer(npatType, NetAddress(publicIp, publicPort), NetAddress(privateIp, privatePort));
        return viewer;
    }

    // Declared ahead of the environment and the parts, which are both built from it, and so
    // destroyed after them.
    ManualClock m_clock;
    test::CameraTestEnvironment m_env{m_clock, "manager-test"};
    test::ScopedEnvironment& m_environment = m_env.environment;
    FakeParts m_parts{m_clock};
};

// --- Main-socket port rules ---

struct RouterCase {
    const char* name;
    int answerFromSecondOn;  // the first port asked gets firstAnswer
    int firstAnswer;
    // Whether the bound port ends up mapped, seen through a router mapping time that is set or
    // empty.
    bool expectMapped;
    // True if the first answer settles the search; false stands for exactly two questions.
    bool expectOneQuestion;
};

TEST_F(MacConnectionManagerTest, RouterPortSearchFollowsTheRouterResults) {
    const RouterCase cases[] = {
        {"mapped at once", RouterMapper::kMapped, RouterMapper::kMapped, true, true},
        {"double NAT stops the search", RouterMapper::kMapped, RouterMapper::kDoubleNat, false,
         true},
        {"no router stops the search", RouterMapper::kMapped, RouterMapper::kNoRouter, false, true},
        {"a refused port moves on", RouterMapper::kMapped, 1, true, false},
    };
    // Set before the manager is made, because its constructor starts the search.
    AppSettings::SetAutoConfigRouter(true);
    for (const RouterCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_parts.routerPorts.clear();
        m_parts.routerAnswer = [&c, this](int) {
            // The request is already in routerPorts here, so a size of 1 means the first question.
            // In the last case the first port gets 1, a refusal, and the second kMapped: two
            // questions, and the second port is the one bound.
            return m_parts.routerPorts.size() == 1 ? c.firstAnswer : c.answerFromSecondOn;
        };
        auto manager = Make();
        ASSERT_TRUE(manager->GetMainSocket()->IsValid());
        const int port = manager->GetMainSocket()->GetLocalPort();
        ASSERT_FALSE(m_parts.routerPorts.empty());
        EXPECT_EQ(c.expectOneQuestion ? 1u : 2u, m_parts.routerPorts.size());
        EXPECT_EQ(c.expectMapped, manager->GetRouterMappingTime().has_value());
        if (c.expectMapped) {
            // The socket has to sit on the very port the router agreed to, or the mapping would
            // lead nowhere.
            EXPECT_EQ(m_parts.routerPorts.back(), port);
        }
        // Every port lies in the search range, whether mapped or by the
        // default range rule.
        EXPECT_GE(port, MacConnectionManager::kRouterPortFirst);
        EXPECT_LE(port, MacConnectionManager::kRouterPortLast);
    }
}

// The router answers when the test lets it; until then the camera's turns
// go on.
TEST_F(MacConnectionManagerTest, ARouterSearchRunsOffTheTurnWithOneRouterAndLogsItsOutcome) {
    std::vector<std::string> log;
    std::mutex logMutex;
    // The sink refers to two locals of this test, so it must be taken out again before they go.
    // The lock covers lines that arrive while the test is searching the log.
    SystemLog::SetSinkForTesting([&](int, std::string_view line) {
        std::lock_guard lock(logMutex);
        log.emplace_back(line);
    });
    // A counter of permits: each release lets one router answer through, so the test decides how
    // far the search gets.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int open = 0;  // answers allowed
    };
    auto gate = std::make_shared<Gate>();
    AppSettings::SetAutoConfigRouter(true);
    // Three ports taken on the router, then one mapped.
    m_parts.routerAnswer = [this, gate](int port) {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->open > 0; });
        --gate->open;
        // This request is already counted, so sizes 1 to 3 are refused and the fourth port is
        // mapped.
        if (m_parts.routerPorts.size() <= 3)
            return AutoConfigRouter::kPortTaken;
        // Set before returning, since the manager's log line is expected to carry this status once
        // it takes the answer.
        CameraStatusTable::SetRouterStatus("UPnP Success " + std::to_string(port) + " -> " +
                                           std::to_string(port));
        return RouterMapper::kMapped;
    };
    auto release = [&] {
        std::lock_guard lock(gate->mutex);
        ++gate->open;
        gate->changed.notify_all();
    };
    MacConnectionManager manager(1, m_parts);
    EXPECT_TRUE(manager.IsFindingMainPort());
    // Turns return while the router is silent.
    for (int turn = 0; turn < 20; ++turn) manager.Tick();
    EXPECT_TRUE(manager.IsFindingMainPort());
    // One permit for each question: three refusals and the mapping. The renewal needs one more,
    // given after the clock has moved.
    for (int i = 0; i < 4; ++i) release();
    FinishPortSearch(manager);
    EXPECT_EQ(m_parts.routersMade.load(), 1) << "one router for the whole search";
    ASSERT_EQ(m_parts.routerPorts.size(), 4u);
    const int port = m_parts.routerPorts.back();
    EXPECT_EQ(manager.GetMainSocket()->GetLocalPort(), port);
    EXPECT_TRUE(manager.GetRouterMappingTime().has_value());
    const auto sources = CameraStatusTable::FindLANSources(manager.GetAccountHash());
    ASSERT_EQ(1u, sources.size());
    // The record that LAN viewers look up must carry the port found by the search, not one tried
    // earlier.
    EXPECT_EQ(port, sources[0].GetHost().GetPublicAddress().GetPort());

    // The renewal, 3591 s on, also on the worker, with a fresh router.
    m_clock.Advance(std::chrono::seconds(3591));
    release();
    // Until the renewal's answer was taken (its line logged).
    EXPECT_TRUE(test::TurnUntil(
        [&] {
            std::lock_guard lock(logMutex);
            return std::count_if(log.begin(), log.end(), [](const std::string& line) {
                       return line.find("router renewal") != std::string::npos;
                   }) == 1;
        },
        [&] { manager.Tick(); }));
    // The search shared one router across its four questions; the renewal made the second.
    EXPECT_EQ(m_parts.routersMade.load(), 2);
    // The sink captured log and logMutex, so it is removed before they go out of scope. From here
    // on the log is read without the lock.
    SystemLog::SetSinkForTesting(nullptr);

    const std::string status =
        "UPnP Success " + std::to_string(port) + " -> " + std::to_string(port);
    std::vector<std::string> routerLines;
    for (const std::string& line : log)
        if (line.find("router") != std::string::npos)
            routerLines.push_back(line);
    // One line for the whole search and one for the renewal; the three refused ports add none.
    ASSERT_EQ(routerLines.size(), 2u);
    for (const std::string& line : routerLines) {
        EXPECT_NE(line.find(status), std::string::npos) << line;
        EXPECT_NE(line.find("port " + std::to_string(port)), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        // The log may name the port and the status but must not give away the account hash.
        EXPECT_EQ(line.find(manager.GetAccountHash().ToHexString()), std::string::npos) << line;
    }
    EXPECT_NE(routerLines[0].find("search"), std::string::npos);
    EXPECT_NE(routerLines[1].find("renewal"), std::string::npos);
}

TEST_F(MacConnectionManagerTest, OnlyTheMainSocketAsksTheRouter) {
    AppSettings::SetAutoConfigRouter(true);
    m_parts.routerAnswer = [](int) { return RouterMapper::kMapped; };
    auto manager = Make();
    ASSERT_EQ(1u, m_parts.routerPorts.size());
    // A socket for any other role must leave the router alone, so the list of asked ports stays at
    // one.
    USocket* extra = manager->CreateMainSocket(nullptr, MacConnectionManager::SocketRole::kOther);
    EXPECT_TRUE(extra->IsValid());
    EXPECT_EQ(1u, m_parts.routerPorts.size());
    EXPECT_EQ(1u, manager->GetExtraSocketCount());
}

TEST_F(MacConnectionManagerTest, ConfiguredRangeOfOnePort) {
    // A port that is free right now.
    int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Binding to port 0 gets a free port from the system. Its number is kept and the socket
    // closed, so the manager can bind it below.
    ASSERT_TRUE(BindAnyAddress(probe, 0));
    const int port = BoundPort(probe);
    ::close(probe);

    AppSettings::SetPortRangeSet(true);
    // First and last are equal, so the search has a single candidate.
    AppSettings::SetPortRange(port, port);
    {
        // The inner scope destroys this manager, which frees the port for the holder below.
        auto manager = Make();
        EXPECT_EQ(port, manager->GetMainSocket()->GetLocalPort());
        EXPECT_TRUE(m_parts.routerPorts.empty());
    }
    // Taken: any port instead.
    int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(BindAnyAddress(holder, port));
    {
        auto manager = Make();
        EXPECT_TRUE(manager->GetMainSocket()->IsValid());
        // The range was its one port and that is held, so the manager gives up the range rather
        // than stay without a socket.
        EXPECT_NE(port, manager->GetMainSocket()->GetLocalPort());
    }
    ::close(holder);
}

TEST_F(MacConnectionManagerTest, ConstructionPublishesTheLanSourceAndHashes) {
    auto manager = Make(1);
    const CameraSettings settings(1);
    EXPECT_EQ(settings.AccountHash(), manager->GetAccountHash());
    EXPECT_EQ(settings.AlternateAccountHash(), manager->GetAlternateAccountHash());
    const std::vector<LANSource> sources =
        CameraStatusTable::FindLANSources(settings.AccountHash());
    // The constructor alone has published the record, under the account hash; no turn was needed.
    ASSERT_EQ(1u, sources.size());
    EXPECT_EQ(manager->GetMainSocket()->GetLocalPort(),
              sources[0].GetHost().GetPublicAddress().GetPort());
    EXPECT_EQ(1, sources[0].GetCameraIndex());
    ASSERT_NE(nullptr, manager->GetServerConnection());
}

// The relay listener and the LAN socket serve the whole host, so a manager for camera 1 must make
// neither, even with the proxy enabled.
TEST_F(MacConnectionManagerTest, OnlyCameraZeroMakesTheSharedListeners) {
    AppSettings::SetPublicProxyEnabled(true);
    {
        auto other = Make(1);
        EXPECT_FALSE(other->HasLanSocket());
        EXPECT_EQ(nullptr, other->GetRelayListener());
        EXPECT_TRUE(m_parts.log.Get().empty());
    }
    auto first = Make(0);
    EXPECT_TRUE(first->HasLanSocket());
    EXPECT_NE(nullptr, first->GetRelayListener());
    // Also fixes the order: the relay listener is made before the LAN socket starts to listen.
    EXPECT_EQ((std::vector<std::string>{"relay listener", "listen 12999"}), m_parts.log.Get());
}

TEST_F(MacConnectionManagerTest, LanSocketIsPolledOrListensAgain) {
    auto manager = Make(0);
    ASSERT_NE(nullptr, m_parts.lanSocket);
    m_parts.lanSocket->processResult = 1;
    EXPECT_GT(manager->Tick(), 0);  // its activity alone makes the turn active
    m_parts.lanSocket->processResult = 0;
    m_parts.lanSocket->valid = false;
    manager->Tick();
    manager->Tick();
    // One attempt from the constructor and one for each turn with an invalid socket; the first
    // turn, with a valid one, adds none.
    EXPECT_EQ((std::vector<std::string>{"listen 12999", "listen 12999", "listen 12999"}),
              m_parts.log.Get());
}

// --- Datagram routing ---

TEST_F(MacConnectionManagerTest, PeerDatagramsReachTheExactViewerFirst) {
    auto manager = Make(1);
    // Two viewers behind one public address, each on its own private
    // address; a real session's loose rule would let the first take both.
    const Host a = Viewer(kLoopback, 40000, 0x0a000001, 5000, 255);
    const Host b = Viewer(kLoopback, 40001, 0x0a000002, 5000, 255);
    // Same public address, other private address: the second viewer gets a session of its own
    // instead of replacing the first.
    manager->Accept(a, Host(), {}, ByteBuffer());
    manager->Accept(b, Host(), {}, ByteBuffer());
    ASSERT_EQ(2u, m_parts.sessions.size());

    // The body is written as two literals because "\x07b" would be read as one hex escape, 0x7b.
    const std::string fromB = PeerDatagram(manager->GetAccountHash(), b.GetPrivateAddress(),
                                           "\x07"
                                           "b");
    manager->OnReceive(reinterpret_cast<const uint8_t*>(fromB.data()),
                       static_cast<int>(fromB.size()), manager->GetMainSocket(),
                       b.GetPublicAddress());
    EXPECT_TRUE(m_parts.sessions[0]->received.empty());
    ASSERT_EQ(1u, m_parts.sessions[1]->received.size());
    // The session gets the body alone; the manager has taken off the 28 bytes of hash and private
    // address.
    EXPECT_EQ(
        "\x07"
        "b",
        m_parts.sessions[1]->received[0]);

    // A new port of a known address still finds a session by the loose rule.
    const std::string moved = PeerDatagram(manager->GetAccountHash(), NetAddress(0x0a000009, 1),
                                           "\x07"
                                           "m");
    manager->OnReceive(reinterpret_cast<const uint8_t*>(moved.data()),
                       static_cast<int>(moved.size()), manager->GetMainSocket(),
                       NetAddress(kLoopback, 40005));
    EXPECT_EQ(1u, m_parts.sessions[0]->received.size());
}

TEST_F(MacConnectionManagerTest, DatagramsWithoutTheAccountHashOrTooShortReachNothing) {
    auto manager = Make(1);
    const Host viewer = Viewer(kLoopback, 40000, 0x0a000001, 5000, 255);
    manager->Accept(viewer, Host(), {}, ByteBuffer());
    ByteBuffer foreign(manager->GetAccountHash());
    // One changed byte is enough to make the hash another account's.
    foreign.Data()[0] ^= 0xff;
    const std::string cases[] = {
        PeerDatagram(foreign, viewer.GetPrivateAddress(),
                     "\x07"
                     "x"),
        PeerDatagram(manager->GetAccountHash(), viewer.GetPrivateAddress(), ""),  // 28 bytes
        PeerDatagram(manager->GetAccountHash(), viewer.GetPrivateAddress(), "").substr(0, 19),
    };
    // The cases are a foreign hash, a full header without a body, and 19 bytes, one short of the
    // hash. The sender is the viewer's true address each time, so only the contents can be the
    // reason for dropping them.
    for (const std::string& bytes : cases) {
        manager->OnReceive(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<int>(bytes.size()), manager->GetMainSocket(),
                           viewer.GetPublicAddress());
    }
    EXPECT_TRUE(m_parts.sessions[0]->received.empty());
    EXPECT_TRUE(manager->GetLocalHost().IsEmpty());
}

TEST_F(MacConnectionManagerTest, DatagramsArriveThroughTheMainSocket) {
    auto manager = Make(1);
    const Host viewer = Viewer(kLoopback, 0, 0x0a000001, 5000, 255);
    UdpPeer peer;
    // Joins the peer's real port with the viewer's private address. The public address given to
    // Accept must be where the datagram really comes from.
    Host fromPeer(255, NetAddress(kLoopback, peer.Port()), viewer.GetPrivateAddress());
    manager->Accept(fromPeer, Host(), {}, ByteBuffer());
    // Moves the clock away from the time of construction, so that the last-receive mark can only
    // match if the datagram set it.
    m_clock.Advance(std::chrono::seconds(30));
    peer.SendTo(manager->GetMainSocket()->GetLocalPort(),
                PeerDatagram(manager->GetAccountHash(), viewer.GetPrivateAddress(),
                             "\x07"
                             "hi"));
    // A datagram on the loopback may take a moment to arrive, so the manager is turned until the
    // session has it, or 200 turns have passed.
    for (int turn = 0; turn < 200 && m_parts.sessions[0]->received.empty(); ++turn) manager->Tick();
    ASSERT_EQ(1u, m_parts.sessions[0]->received.size());
    EXPECT_EQ(m_clock.Monotonic(), manager->GetLastReceive());
}

// --- Accepting viewers ---

TEST_F(MacConnectionManagerTest, RepeatedRequestsKeepOneSessionAndANewPortReplacesIt) {
    auto manager = Make(1);
    const Host viewer = Viewer(0x05060708, 40000, 0x0a000001, 5000, 255);
    manager->Accept(viewer, Host(), {}, ByteBuffer());
    // The same addresses again, as when a request is repeated: the session already there is kept.
    manager->Accept(viewer, Host(), {}, ByteBuffer());
    EXPECT_EQ(1u, manager->GetSessionCount());

    // Nothing but the private port differs, 5001 for 5000, and that is enough to count as a new
    // start of the same viewer.
    const Host moved = Viewer(0x05060708, 40000, 0x0a000001, 5001, 255);
    manager->Accept(moved, Host(), {}, ByteBuffer());
    // Both are still in the list: the old session is closed at once but removed only by the next
    // turn, so code walking the list has to expect closed sessions.
    ASSERT_EQ(2u, manager->GetSessionCount());
    EXPECT_TRUE(manager->GetSession(0).IsClosed());
    manager->Tick();  // reaps the old one
    ASSERT_EQ(1u, manager->GetSessionCount());
    EXPECT_EQ(5001, manager->GetSession(0).GetRemoteHost().GetPrivateAddress().GetPort());
}

TEST_F(MacConnectionManagerTest, SocketChoiceFollowsTheNatTypes) {
    UdpPeer server;
    struct Case {
        const char* name;
        int localType;
        int viewerType;
        bool lan;
        size_t extraSockets;
        std::vector<uint32_t> pierceOkPorts;  // 1 marks the second socket's datagram
    };
    const Case cases[] = {
        {"type 2 shares the main socket", 2, 1, false, 0, {}},
        {"LAN viewer shares the main socket", 1, 255, true, 0, {}},
        {"type 1 gives an external viewer its own socket", 1, 1, false, 1, {0}},
        {"type 3 adds a second socket", 3, 1, false, 2, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the pointers from the previous case, whose manager and sessions are gone.
        m_parts.sessions.clear();
        auto manager = Make(1);
        // GetLocalHost() returns a reference, so the test can give the manager its NAT type
        // without a server's reply.
        manager->GetLocalHost() = Host(c.localType, NetAddress(0x01020304, 13000));
        const Host viewer = Viewer(0x05060708, 40000, 0x0a000001, 5000, c.viewerType);
        // A LAN viewer comes with an empty server host, so no datagram is expected at the server
        // for it.
        manager->Accept(viewer, c.lan ? Host() : server.AsHost(), {}, ByteBuffer());
        ASSERT_EQ(1u, manager->GetSessionCount());
        EXPECT_EQ(c.extraSockets, manager->GetExtraSocketCount());
        USocket* used = manager->GetSession(0).GetSocket();
        // Without extra sockets the session must be on the main socket; with one or two it must
        // not be.
        EXPECT_EQ(c.extraSockets == 0, used == manager->GetMainSocket());
        for (int turn = 0; turn < 5; ++turn) manager->Tick();
        for (uint32_t expected : c.pierceOkPorts) {
            const std::optional<std::string> datagram = server.Receive();
            ASSERT_TRUE(datagram.has_value());
            // The port is read from bytes 65 to 68, the last four, so the length is checked before
            // Big32 reads them.
            ASSERT_EQ(69u, datagram->size());
            EXPECT_EQ(33, static_cast<uint8_t>((*datagram)[48]));
            // An expected 0 means the real port of the session's socket, which isn't known until
            // it is bound. The type 3 case expects a literal 1.
            EXPECT_EQ(expected == 0 ? used->GetLocalPort() : expected, Big32(*datagram, 65));
        }
        // Reaping the session closes every socket made for it.
        manager->GetSession(0).Close();
        manager->Tick();
        EXPECT_EQ(0u, manager->GetSessionCount());
        EXPECT_EQ(0u, manager->GetExtraSocketCount());
    }
}

TEST_F(MacConnectionManagerTest, ZipperGapPortMovesTheMatchingSession) {
    auto manager = Make(1);
    manager->Accept(Viewer(0x05060708, 40000, 0x0a000001, 5000, 255), Host(), {}, ByteBuffer());
    manager->OnZipperGapPort(Viewer(0x05060708, 40123, 0x0a000001, 5000, 255));
    EXPECT_EQ(40123, manager->GetSession(0).GetRemoteHost().GetPublicAddress().GetPort());
}

// --- Periodic duties ---

TEST_F(MacConnectionManagerTest, ScheduleItemsApplyAtTheirLocalMinuteInListOrder) {
    // Schedule items are due by local time, so the zone is pinned and tzset() makes the C library
    // read it again.
    m_environment.Set("TZ", "UTC");
    tzset();
    CameraSettings settings(1);
    // Both items are due at 07:00. Their four flags are motion notify, motion record, sound notify
    // and sound record: the first item sets true, true, false, false and the second false, true,
    // true, true, which is what remains.
    settings.scheduleItems = {{-2, 7, 0, true, true, false, false},
                              {-3, 7, 0, false, true, true, true}};
    ASSERT_TRUE(settings.Save(1, "test"));
    // Wednesday 2025-01-01 06:59:30 UTC.
    m_clock.SetNow(Clock::WallTime{std::chrono::seconds{1735714770}});
    auto manager = Make(1);
    EXPECT_FALSE(CameraSettings(1).recordOnSound);
    // 06:59:30 plus 30 s is 07:00:00, the first second of the items' minute.
    m_clock.Advance(std::chrono::seconds(30));
    manager->Tick();
    const CameraSettings weekday(1);
    EXPECT_FALSE(weekday.notifyOnMotion);  // the later item wins
    EXPECT_TRUE(weekday.recordOnMotion);
    EXPECT_TRUE(weekday.notifyOnSound);
    EXPECT_TRUE(weekday.recordOnSound);

    // Sunday 07:00: only the every-day item.
    settings.scheduleItems = {{-2, 7, 0, true, false, false, false}};
    settings.notifyOnMotion = false;
    ASSERT_TRUE(settings.Save(1, "test"));
    m_clock.SetNow(Clock::WallTime{std::chrono::seconds{1736060400}});
    manager->Tick();
    EXPECT_FALSE(CameraSettings(1).notifyOnMotion);
    tzset();
}

TEST_F(MacConnectionManagerTest, SilentMainSocketIsBoundAgainOnItsPortAfter330Seconds) {
    // The watchdog below belongs to the keep-alive mode; the next test shows that it rests with
    // this setting off.
    SettingsStore().SetBool("SendServerKeepAlives", true);
    auto manager = Make(1);
    const int port = manager->GetMainSocket()->GetLocalPort();
    const Host registered(2, NetAddress(0x01020304, 13000));
    // A host that isn't empty stands for a finished registration. Binding again clears it, which
    // is how the test notices.
    manager->GetLocalHost() = registered;
    m_clock.Advance(std::chrono::seconds(330));
    // At exactly 330 s the socket is kept; the limit must be passed, which the extra second does.
    manager->Tick();
    EXPECT_FALSE(manager->GetLocalHost().IsEmpty());
    m_clock.Advance(std::chrono::seconds(1));
    manager->Tick();
    // Re-registered on the same port, and the LAN record says so.
    EXPECT_EQ(port, manager->GetMainSocket()->GetLocalPort());
    const auto sources = CameraStatusTable::FindLANSources(manager->GetAccountHash());
    ASSERT_EQ(1u, sources.size());
    EXPECT_EQ(port, sources[0].GetHost().GetPublicAddress().GetPort());
    EXPECT_TRUE(manager->GetLocalHost().IsEmpty());
}

TEST_F(MacConnectionManagerTest, WithoutKeepAlivesASilentMainSocketIsKept) {
    SettingsStore().SetBool("SendServerKeepAlives", false);
    auto manager = Make(1);
    const int port = manager->GetMainSocket()->GetLocalPort();
    const int descriptor = manager->GetMainSocket()->GetDescriptor();
    manager->GetLocalHost() = Host(2, NetAddress(0x01020304, 13000));
    // 360 steps of 10 s make an hour, far beyond the 330 s of the watchdog.
    for (int step = 0; step < 360; ++step) {
        m_clock.Advance(std::chrono::seconds(10));
        manager->Tick();
    }
    EXPECT_EQ(port, manager->GetMainSocket()->GetLocalPort());
    // The port alone wouldn't prove it, as the watchdog binds again on the same port; the
    // descriptor must be unchanged too.
    EXPECT_EQ(descriptor, manager->GetMainSocket()->GetDescriptor());
    EXPECT_FALSE(manager->GetLocalHost().IsEmpty()) << "not registered afresh";
}

// The mapping is renewed once more than 3590 whole seconds have passed, for
// the main socket's port; a refused renewal still restamps the time, so the
// next one comes 3590 s later rather than at the next turn.
TEST_F(MacConnectionManagerTest, TheRouterMappingIsRenewedAfter3590WholeSeconds) {
    AppSettings::SetAutoConfigRouter(true);
    // Held by a shared pointer that each answer function copies, so the count carries on when
    // routerAnswer is replaced.
    auto answered = std::make_shared<std::atomic<int>>(0);
    m_parts.routerAnswer = [answered](int) {
        ++*answered;
        return RouterMapper::kMapped;
    };
    auto manager = Make();
    ASSERT_EQ(1, answered->load());
    const int port = manager->GetMainSocket()->GetLocalPort();
    for (const int answer : {1, RouterMapper::kMapped}) {
        SCOPED_TRACE(answer);
        const int asked = answered->load();
        // A copy, because the renewal below overwrites the manager's value.
        const Clock::MonoTime mapped = *manager->GetRouterMappingTime();
        const Clock::MonoTime due =
            std::chrono::floor<std::chrono::seconds>(mapped) + std::chrono::seconds(3591);
        // Replaced before the renewal starts: the new router takes its copy of the function when
        // it is made.
        m_parts.routerAnswer = [answered, answer](int) {
            ++*answered;
            return answer;
        };
        // A renewal restamps the time in the turn that starts it.
        m_clock.Advance(due - std::chrono::milliseconds(1) - m_clock.Monotonic());
        // One millisecond before the due time 3590 whole seconds have passed, and 3590 is not more
        // than 3590.
        manager->Tick();
        EXPECT_EQ(mapped, *manager->GetRouterMappingTime()) << "not yet at 3590 s";
        m_clock.Advance(std::chrono::milliseconds(1));
        manager->Tick();
        // The new mark is the time of the turn that started the renewal, set before the router has
        // answered and whatever it answers.
        EXPECT_EQ(due, *manager->GetRouterMappingTime());
        // The router answers on its worker in real time, while the manual clock stays put; turning
        // more doesn't bring the next renewal closer.
        for (int turn = 0; turn < 100000 && answered->load() == asked; ++turn) manager->Tick();
        ASSERT_EQ(asked + 1, answered->load());
        EXPECT_EQ(port, m_parts.routerPorts.back());
        EXPECT_EQ(port, manager->GetMainSocket()->GetLocalPort());
        m_clock.Advance(std::chrono::seconds(60));
        manager->Tick();
        EXPECT_EQ(due, *manager->GetRouterMappingTime()) << "once per renewal";
    }
    // One answer from the search and one from each of the two renewals, the refused one included.
    EXPECT_EQ(3, answered->load());
}

// An idle turn waits only until its next deadline: hopping from deadline to
// deadline on the clock reaches the watchdog's second exactly, with no rule
// skipped on the way (the server's pings and alert steps come due between).
TEST_F(MacConnectionManagerTest, IdleTurnsWaitUntilTheirNextRuleAndNoLonger) {
    SettingsStore().SetBool("SendServerKeepAlives", true);
    auto manager = Make(1);
    manager->GetLocalHost() = Host(2, NetAddress(0x01020304, 13000));
    // 331 s is the first whole second beyond the watchdog's 330.
    const Clock::MonoTime watchdogDue =
        std::chrono::floor<std::chrono::seconds>(m_clock.Monotonic()) + std::chrono::seconds(331);
    int hops = 0;
    // A turn in which a rule acted asks for the next turn at once, so that
    // the rule's new mark is noted.
    int immediate = 0;
    for (int turn = 0; turn < 1000 && m_clock.Monotonic() < watchdogDue; ++turn) {
        manager->Tick();
        // Still registered on each hop, so the watchdog hasn't fired early.
        ASSERT_FALSE(manager->GetLocalHost().IsEmpty());
        const std::optional<Clock::MonoTime> next = manager->GetNextDeadline();
        ASSERT_TRUE(next.has_value());
        // The deadline is now or past, so the clock must not move; the manager gets another turn.
        // A third such turn in a row fails the test, since a deadline that is never cleared would
        // spin the thread.
        if (*next <= m_clock.Monotonic()) {
            ASSERT_LT(++immediate, 3);
            continue;
        }
        immediate = 0;
        // A deadline beyond the watchdog's would let a sleeping thread miss it.
        ASSERT_LE(*next, watchdogDue);
        // Nothing is further apart than the server's ping interval.
        ASSERT_LE(*next - m_clock.Monotonic(), std::chrono::milliseconds(10001));
        // Jumps straight to the deadline, as a thread that sleeps for exactly that long would.
        m_clock.Advance(*next - m_clock.Monotonic());
        ++hops;
    }
    EXPECT_EQ(watchdogDue, m_clock.Monotonic());
    // No hop is longer than 10.001 s, so 331 s need at least 34.
    EXPECT_GT(hops, 33);
    manager->Tick();
    EXPECT_TRUE(manager->GetLocalHost().IsEmpty());
}

TEST_F(MacConnectionManagerTest, PanTiltGoesToRtspCamerasByNotificationAndQueuesForOthers) {
    CameraSettings rtsp(1);
    // These two values make camera 1 the kind whose pan and tilt goes out as a notification
    // instead of into the manager's queue.
    rtsp.type = 1;
    rtsp.mjpegType = 2;
    ASSERT_TRUE(rtsp.Save(1, "test"));
    std::vector<Notification> posted;
    auto token = NotificationCenter::Default().AddObserver(
        kPTZNotification, [&posted](const Notification& n) { posted.push_back(n); });
    {
        auto manager = Make(1);
        manager->OnPtzCommand(3);
        EXPECT_EQ(0u, manager->GetPtzQueueLength());
        // The notification is handed to the main queue, so the observer sees nothing until that
        // queue is run.
        MainQueue::Shared().RunPending();
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(1, posted[0].Int(kCameraIndexKey));
        EXPECT_EQ(3, posted[0].Int(kPTZKey));
    }
    auto local = Make(0);
    local->OnPtzCommand(1);
    local->OnPtzCommand(2);
    EXPECT_EQ(2u, local->GetPtzQueueLength());
    // One turn takes one command from the queue, leaving the second for the next turn.
    local->Tick();
    EXPECT_EQ(1u, local->GetPtzQueueLength());  // one per turn
}

// --- Server names ---

// Resolves "server-one.test" to 127.0.0.1:port once the name is up.
class FlakyNameParts final : public FakeParts {
public:
    explicit FlakyNameParts(Clock& clock) : FakeParts(clock) {}
    NameResolver::ResolveFunction HostResolver() override {
        // Takes copies of the shared pointers instead of this, so the function doesn't depend on
        // the parts while it runs on the resolver's thread.
        return [calls = calls, up = up](const std::string& name, int port) {
            // Counted before the answer is given, so a reached count doesn't yet mean that the
            // manager has the address. The settle helper below adds turns for that.
            calls->fetch_add(1);
            if (name != "server-one.test" || !up->load())
                return NetAddress();
            return NetAddress(kLoopback, port);
        };
    }
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> up = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(MacConnectionManagerTest, UnresolvedServerNameIsResolvedAgainAtTheNextPing) {
    // Set before the manager is made, so that its server list starts with a name to resolve.
    m_environment.Set("VYRA_SERVER_HOST_1", "server-one.test");
    FlakyNameParts parts(m_clock);
    MacConnectionManager manager(1, parts);
    const ServerConnection& client = *manager.GetServerConnection();
    // Until the resolver was asked that often, then a few turns to take its
    // answer.
    auto settle = [&](int calls) {
        for (int turn = 0; turn < 2000 && parts.calls->load() < calls; ++turn) manager.Tick();
        // The answer still has to travel from the resolver's thread to the manager, and the
        // manager takes it in a turn.
        for (int turn = 0; turn < 50; ++turn) manager.Tick();
    };
    settle(1);
    EXPECT_TRUE(client.GetServerHost(0).IsEmpty());
    // The second server doesn't depend on the name that failed, so its address is there already.
    EXPECT_EQ("127.0.0.4:13613", client.GetServerHost(1).GetPublicAddress().ToString());

    // The network comes up: the next ping asks again.
    parts.up->store(true);
    const int before = parts.calls->load();
    // One millisecond past the 10 s ping interval.
    m_clock.Advance(std::chrono::milliseconds(10001));
    settle(before + 1);
    EXPECT_EQ("127.0.0.1:13613", client.GetServerHost(0).GetPublicAddress().ToString());
}

// Answers "server-one.test" with a peer's address once the test lets it.
class SlowNameParts final : public FakeParts {
public:
    SlowNameParts(Clock& clock, uint16_t port) : FakeParts(clock), m_port(port) {}
    NameResolver::ResolveFunction HostResolver() override {
        // The port asked for is ignored and the peer's own port returned, so the manager's pings
        // arrive at the test's UdpPeer.
        return [gate = gate, port = m_port](const std::string& name, int) {
            std::unique_lock lock(gate->mutex);
            // Blocks the resolver's thread until Open(). The gate then stays open, so later
            // lookups pass straight through.
            gate->changed.wait(lock, [&] { return gate->open; });
            ++gate->answered;
            gate->changed.notify_all();
            return name == "server-one.test" ? NetAddress(kLoopback, port) : NetAddress();
        };
    }
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int answered = 0;
    };
    void Open() {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
    }
    // Whether count answers were given within wait (real time: the
    // resolver runs on its own thread).
    bool WaitAnswered(int count, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock lock(gate->mutex);
        return gate->changed.wait_for(lock, wait, [&] { return gate->answered >= count; });
    }
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

private:
    uint16_t m_port;
};

uint8_t OpcodeOf(const std::string& datagram) {
    // The opcode is byte 48 of a server datagram, so 49 bytes are the least that hold one. Shorter
    // ones give 0xff, which none of the tests look for.
    return datagram.size() > 48 ? static_cast<uint8_t>(datagram[48]) : 0xff;
}

TEST_F(MacConnectionManagerTest, AServerWhoseNameResolvesLateIsPingedWhenItsAddressArrives) {
    UdpPeer server;
    m_environment.Set("VYRA_SERVER_HOST_1", "server-one.test");
    SlowNameParts parts(m_clock, server.Port());
    MacConnectionManager manager(1, parts);
    manager.Tick();  // the first ping finds no address for server 1
    parts.Open();
    ASSERT_TRUE(parts.WaitAnswered(1));
    m_clock.Advance(std::chrono::milliseconds(5));
    // The answer lands a moment after the resolver gave it.
    std::optional<std::string> ping;
    for (int turn = 0; turn < 200 && !ping; ++turn) {
        manager.Tick();
        // The 10 ms are real time, which also gives the resolver's thread a chance to hand over
        // its answer.
        ping = server.Receive(10);
    }
    ASSERT_TRUE(ping) << "no ping before the next 10 s";
    EXPECT_EQ(OpcodeOf(*ping), 0);
    // The 10 s rhythm stays: nothing more until then, then the next ping.
    m_clock.Advance(std::chrono::milliseconds(9995));
    // Exactly 10 s after construction and 9.995 s after the late ping, nothing is due. The turn at
    // 10.010 s does ping, so the rhythm runs from the first ping and not from the late one.
    manager.Tick();
    EXPECT_FALSE(server.ReceiveNow());
    m_clock.Advance(std::chrono::milliseconds(10));
    manager.Tick();
    const std::optional<std::string> next = server.Receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(OpcodeOf(*next), 0);
}

TEST_F(MacConnectionManagerTest, KeepAlivesAndTheNameRefreshCountWholeSeconds) {
    UdpPeer server;
    m_environment.Set("VYRA_SERVER_HOST_1", "server-one.test");
    SlowNameParts parts(m_clock, server.Port());
    parts.Open();
    SettingsStore().SetBool("SendServerKeepAlives", true);
    // Made at x.900 s: its whole seconds count from x.
    m_clock.Advance(std::chrono::milliseconds(900));
    MacConnectionManager manager(1, parts);
    ASSERT_TRUE(parts.WaitAnswered(1));
    for (int turn = 0; turn < 2000 && manager.GetServerConnection()->GetServerHost(0).IsEmpty();
         ++turn)
        manager.Tick();
    ASSERT_FALSE(manager.GetServerConnection()->GetServerHost(0).IsEmpty());
    // Empties the peer's queue until 50 ms pass in silence. Pings arrive on the same socket, so
    // just the datagrams with opcode 2 are counted.
    auto keepAlives = [&] {
        int count = 0;
        while (const std::optional<std::string> datagram = server.Receive(50))
            count += OpcodeOf(*datagram) == 2 ? 1 : 0;
        return count;
    };
    // 300.1 s after the mark is 301 whole seconds: the first keep-alive.
    m_clock.Advance(std::chrono::milliseconds(300000));
    // The clock stands at x+300.900, which is 300 whole seconds from x: too early. With 100 ms
    // more it reads x+301.000 and the keep-alive goes out.
    manager.Tick();
    EXPECT_EQ(keepAlives(), 0);
    m_clock.Advance(std::chrono::milliseconds(100));
    manager.Tick();
    EXPECT_EQ(keepAlives(), 1);

    // The hourly name refresh: 3600.1 s after the construction is 3601
    // whole seconds.
    m_clock.Advance(std::chrono::milliseconds(3600000 - 300100));
    // The 300.1 s already spent are taken off, so this is 3600 s after construction, x+3600.900,
    // and counts as 3600. The next 100 ms make it 3601.
    manager.Tick();
    // A second lookup must not have started, and that can only be shown by waiting a little in
    // real time.
    EXPECT_FALSE(parts.WaitAnswered(2, std::chrono::milliseconds(100)));
    m_clock.Advance(std::chrono::milliseconds(100));
    manager.Tick();
    EXPECT_TRUE(parts.WaitAnswered(2));
}

// --- The network thread ---

class ScriptedManager final : public MacConnectionManager {
public:
    ScriptedManager(int index, NetworkParts& parts, std::vector<int> results)
        : MacConnectionManager(index, parts), m_results(std::move(results)) {}
    int Tick() override {
        // The real turn runs, but its result is dropped for the scripted one. That lets a test
        // choose whether the thread sees an active turn, an idle one or an error.
        MacConnectionManager::Tick();
        // Past the end of the script a turn counts as idle.
        const int result = m_next < m_results.size() ? m_results[m_next] : 0;
        ++m_next;
        return result;
    }

private:
    std::vector<int> m_results;
    size_t m_next = 0;
};

class RecordingRecorder final : public CameraRecorder {
public:
    RecordingRecorder(EventLog& log, std::function<void()> onTick)
        : m_log(log), m_onTick(std::move(onTick)) {}
    ~RecordingRecorder() override { m_log.Add("recorder finalised"); }
    void Tick() override {
        // Calling an empty std::function would throw, so the hook may be left out.
        if (m_onTick)
            m_onTick();
    }

private:
    EventLog& m_log;
    std::function<void()> m_onTick;
};

// The parts for a manager on the queue's own thread. They put a recorder into each turn that
// counts it and can hold it, so the test can stop the thread in the middle of a known turn.
class ThreadParts final : public FakeParts {
public:
    explicit ThreadParts(Clock& clock) : FakeParts(clock) {}

    std::unique_ptr<MacConnectionManager> CreateManager(int index) override {
        auto manager = std::make_unique<ScriptedManager>(index, *this, results);
        // One LAN viewer, so teardown has a session to close.
        manager->Accept(Host(255, NetAddress(kLoopback, 40000)), Host(), {}, ByteBuffer());
        return manager;
    }
    std::unique_ptr<CameraRecorder> CreateRecorder(int) override {
        // The callback uses this, so the parts must outlive the recorder; the queue shares their
        // ownership.
        return std::make_unique<RecordingRecorder>(log, [this] { OnRecorderTick(); });
    }
    // Counts instead of sleeping, so the test takes no real time between turns.
    void IdleSleep() override { ++sleeps; }

    void OnRecorderTick() {
        std::unique_lock lock(mutex);
        ++turns;
        changed.notify_all();
        // With holdAtTurn 6, turns 1 to 5 pass and the sixth waits here until released is set. The
        // wait gives up the mutex, so the test can read turns meanwhile.
        changed.wait(lock, [this] { return released || turns < holdAtTurn; });
    }

    std::vector<int> results;
    std::mutex mutex;
    std::condition_variable changed;
    int turns = 0;
    // So high that no turn is held unless a test sets it.
    int holdAtTurn = 1 << 30;
    bool released = false;
    std::atomic<int> sleeps{0};
};

TEST_F(MacConnectionManagerTest, CancelMidTurnTearsDownInOrderAndIdleTurnsSleepOnce) {
    auto parts = std::make_shared<ThreadParts>(m_clock);
    // Active, idle, an error with nothing done, active, idle: three sleeps.
    parts->results = {1, 0, -1, 1, 0};
    parts->holdAtTurn = 6;
    std::atomic<bool> finished{false};
    // The queue starts its thread without a further call, so the script and the hold are set
    // before this line. The finished flag is declared first because the callback refers to it.
    ConnectionOperationQueue queue(0, parts, [&finished] { finished = true; });
    {
        std::unique_lock lock(parts->mutex);
        ASSERT_TRUE(parts->changed.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return parts->turns == 6; }));
    }
    // The sixth turn is under way: cancelling does not wait for it.
    queue.CancelAllOperations();
    // The sixth turn is still blocked in the recorder, so returning from the cancel shows that it
    // didn't wait.
    EXPECT_FALSE(queue.IsFinished());
    {
        std::lock_guard lock(parts->mutex);
        parts->released = true;
    }
    parts->changed.notify_all();
    queue.WaitUntilFinished();
    EXPECT_TRUE(finished);
    // The cancel was seen once the held turn ended: no seventh turn began.
    EXPECT_EQ(6, parts->turns);
    // Five scripted results, then the sixth turn's default 0.
    EXPECT_EQ(4, parts->sleeps.load());
    const std::vector<std::string> events = parts->log.Get();
    // Makes sure that end() - 3 stays inside the vector.
    ASSERT_GE(events.size(), 3u);
    // Sessions are closed first, then the recorder finishes, and the manager goes last. Earlier
    // entries, such as the LAN socket's listen, are left out by comparing the last three.
    EXPECT_EQ(
        (std::vector<std::string>{"session closed", "recorder finalised", "manager destroyed"}),
        std::vector<std::string>(events.end() - 3, events.end()));
}

}  // namespace
}  // namespace vyra
