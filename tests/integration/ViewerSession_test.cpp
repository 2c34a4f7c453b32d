// The viewer session protocol against the test viewer and a test relay on
// 127.0.0.1: the key exchange with every cipher type, the encrypted login,
// the gate before and after it, the envelope both ways, and the relay
// fallback, pairing and hand-over to UDP. One manual clock drives the
// manager, the viewer and the relays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/Host.h"
#include "core/HostName.h"
#include "core/NetAddress.h"
#include "core/ProxyEntry.h"
#include "core/SettingsStore.h"
#include "events/EventBlockRecord.h"
#include "events/EventFiles.h"
#include "events/EventRecorder.h"
#include "events/EventTestFixture.h"
#include "events/WebmEventWriter.h"
#include "media/CameraStatusTable.h"
#include "net/ClientConnection.h"
#include "net/MacConnection.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "net/USocket.h"
#include "peers/RelayPeer.h"
#include "peers/TestViewer.h"
#include "peers/ViewerEventMessages.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/UserDefaults.h"
#include "support/ByteConversions.h"
#include "support/SystemLogCapture.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using test::RelayPeer;
using test::TestViewer;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLoopback = 0x7f000001;
constexpr int kCamera = 1;
constexpr const char* kLogin = "viewer@example.com";
constexpr const char* kPassword = "secret";

using test::Span;
using test::ToBuffer;
using test::ToBytes;

int64_t Ms(Clock::MonoTime later, Clock::MonoTime earlier) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count();
}

Bytes Token() {
    const TestViewer::Hash token = TestViewer::LoginToken(kLogin, kPassword);
    return Bytes(token.begin(), token.end());
}

Bytes RelayKey(uint8_t seed) {
    Bytes key(RelayPeer::kKeyLength);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i);
    return key;
}

// What a session did, kept apart from it: the manager deletes a session in
// the turn in which it closes.
struct SessionLog {
    struct AcceptCall {
        bool ok = false;
        bool overUdp = false;  // the transport was CONNECTED
        Clock::MonoTime when{};
    };
    struct RelayChange {
        bool open = false;
        Clock::MonoTime when{};
    };
    std::vector<uint8_t> served;  // opcodes that reached the request handlers
    std::vector<AcceptCall> accepts;
    std::vector<RelayChange> relaySocket;  // the relay socket opening and closing
    bool relayOpen = false;
    std::optional<Clock::MonoTime> closedAt;
    std::vector<Bytes> datagrams;
    uint8_t imageReplies = 0;
    // Event requests go to the session's own handler rather than the log.
    bool serveEvents = false;
};

// Records what the gate let through to the request handlers. An image
// request gets one small OP_IMAGE through the session's send path, standing
// in for the live-video handler.
class GateSession final : public MacConnection {
public:
    GateSession(USocket* socket, MacConnectionManager& manager, SessionLog& log, Clock& clock)
        : MacConnection(socket, &manager, 0), m_log(log), m_clock(clock) {}

    void Tick() override {
        MacConnection::Tick();
        if (GetRelay().IsValid() != m_log.relayOpen) {
            m_log.relayOpen = GetRelay().IsValid();
            m_log.relaySocket.push_back({m_log.relayOpen, m_clock.Monotonic()});
        }
    }
    void OnAccept(bool ok) override {
        m_log.accepts.push_back({ok, IsConnected(), m_clock.Monotonic()});
        MacConnection::OnAccept(ok);
    }
    void Close() override {
        if (!IsClosed())
            m_log.closedAt = m_clock.Monotonic();
        MacConnection::Close();
    }
    void OnDatagram(const ByteBuffer& payload) override {
        m_log.datagrams.push_back(ToBytes(payload));
    }

protected:
    void OnImageRequest(const ByteBuffer& m) override {
        m_log.served.push_back(m.Data()[0]);
        const uint8_t reply[] = {OP_IMAGE, ++m_log.imageReplies};
        SendMessage(ByteBuffer(reply, sizeof reply), true);
    }
    void OnAudioHeaders(const ByteBuffer& m) override { m_log.served.push_back(m.Data()[0]); }
    void OnDetectionStatusRequest(const ByteBuffer& m) override {
        m_log.served.push_back(m.Data()[0]);
    }
    void OnEventRequest(const ByteBuffer& m) override {
        if (m_log.serveEvents)
            MacConnection::OnEventRequest(m);
        else
            m_log.served.push_back(m.Data()[0]);
    }

private:
    SessionLog& m_log;
    Clock& m_clock;
};

class GateParts final : public NetworkParts {
public:
    explicit GateParts(Clock& clock) : NetworkParts(clock) {}
    std::unique_ptr<ClientConnection> CreateSession(USocket* socket, MacConnectionManager& manager,
                                                    int) override {
        logs.push_back(std::make_unique<SessionLog>());
        return std::make_unique<GateSession>(socket, manager, *logs.back(), GetClock());
    }
    std::vector<std::unique_ptr<SessionLog>> logs;
};

class ViewerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        // Nobody listens there: the manager's server pings go nowhere.
        m_environment.Set("VYRA_SERVER_HOST_1", "127.0.0.3");
        m_environment.Set("VYRA_SERVER_HOST_2", "127.0.0.4");
        m_store = std::make_unique<UserDefaults>(m_folder.Path() / "defaults.json");
        SetSettingsStoreForTesting(m_store.get());
        SetHostNameProviderForTesting([] { return std::string("viewer-session-test"); });
        MainQueue::Shared().BindToCurrentThread();
        CameraStatusTable::SetClockForTesting(&m_clock);
        CameraStatusTable::ResetAll();
        // Cameras are stored in order: camera 0 must exist before camera 1.
        for (int index = 0; index <= kCamera; ++index) {
            CameraSettings settings;
            settings.login = kLogin;
            settings.password = kPassword;
            // Events stay in the test's folder.
            settings.motionEventsFolder = (m_folder.Path() / "events").string();
            ASSERT_TRUE(settings.Save(index, "test"));
        }
        m_manager = std::make_unique<MacConnectionManager>(kCamera, m_parts);
        ASSERT_TRUE(m_manager->GetMainSocket()->IsValid());
    }
    void TearDown() override {
        m_viewer.reset();
        m_manager.reset();
        CameraStatusTable::ResetAll();
        CameraStatusTable::SetClockForTesting(nullptr);
        MainQueue::Shared().RunPending();
        FlushSettings();
        SetSettingsStoreForTesting(nullptr);
        SetHostNameProviderForTesting({});
    }

    // The camera's "Encryption", read afresh by the session for each decision.
    void SaveEncryption(int encryption) {
        CameraSettings settings(kCamera);
        settings.encryption = encryption;
        ASSERT_TRUE(settings.Save(kCamera, "test"));
    }

    TestViewer& NewViewer() {
        m_viewer = std::make_unique<TestViewer>(
            Span(m_manager->GetAccountHash()), Span(m_manager->GetAlternateAccountHash()),
            NetAddress(kLoopback, m_manager->GetMainSocket()->GetLocalPort()), m_clock);
        EXPECT_TRUE(m_viewer->IsValid());
        return *m_viewer;
    }

    RelayPeer& NewRelay() {
        m_relays.push_back(std::make_unique<RelayPeer>(m_clock));
        EXPECT_TRUE(m_relays.back()->IsValid());
        return *m_relays.back();
    }

    // The manager accepts the viewer as a LAN party would be, with relays.
    void AcceptViewer(const std::vector<ProxyEntry>& relays = {}, const Bytes& token = {}) {
        m_acceptTime = m_clock.Monotonic();
        m_manager->Accept(Host(Host::kNpatUnknown, m_viewer->Address(), m_viewer->PrivateAddress()),
                          Host(), relays, ToBuffer(token));
        ASSERT_EQ(1u, m_manager->GetSessionCount());
    }

    // One turn of every side, then the clock moves on. Messages the relay
    // carries from the source reach the viewer's session layer.
    void Turn(std::chrono::milliseconds step) {
        if (m_recorder) {
            // The camera queues a frame every 200 ms while recording; the
            // network thread ticks the recorder before the manager.
            if (CameraStatusTable::IsRecording(kCamera) &&
                m_clock.Monotonic() - m_lastRecordedFrame >= 200ms) {
                m_lastRecordedFrame = m_clock.Monotonic();
                CameraStatusTable::QueueVideoForRecorder(
                    kCamera, test::PatternFrame(160, 120, m_recordedFrames++), false);
            }
            m_recorder->Tick();
        }
        m_manager->Tick();
        for (const std::unique_ptr<RelayPeer>& relay : m_relays) relay->Poll(0);
        if (m_viewer) {
            m_viewer->Tick();
            m_viewer->Poll(0);
            if (m_viewerRelay) {
                RelayPeer::Connection& link = m_viewerRelay->GetConnection(0);
                while (!link.messages.empty()) {
                    m_viewer->ReceiveSessionMessage(std::move(link.messages.front()));
                    link.messages.pop_front();
                }
            }
        }
        m_clock.Advance(step);
    }

    template <typename Done>
    bool RunUntil(Done done, std::chrono::milliseconds limit,
                  std::chrono::milliseconds step = 10ms) {
        const Clock::MonoTime end = m_clock.Monotonic() + limit;
        while (!done()) {
            if (m_clock.Monotonic() > end)
                return false;
            Turn(step);
        }
        return true;
    }
    void RunFor(std::chrono::milliseconds span, std::chrono::milliseconds step = 10ms) {
        RunUntil([] { return false; }, span, step);
    }

    // The viewer's messages have all arrived, and the source has had time to
    // answer.
    void Deliver() {
        RunUntil([&] { return !m_viewer->IsSending(); }, 3s, 5ms);
        RunFor(200ms, 5ms);
    }

    // The UDP handshake, then the opening messages in the clear.
    void Connect() {
        AcceptViewer();
        m_viewer->Connect();
        ASSERT_TRUE(
            RunUntil([&] { return m_viewer->IsConnected() && !Log().accepts.empty(); }, 5s, 5ms));
        Deliver();
        ExpectOpening(m_viewer->Messages());
        for (const TestViewer::SessionMessage& m : m_viewer->SessionMessages())
            EXPECT_FALSE(m.enveloped);
        m_viewer->SessionMessages().clear();
        m_viewer->Messages().clear();
    }

    // The opening messages: the camera's settings, then its recording state
    // (not recording).
    static void ExpectOpening(const std::deque<Bytes>& messages) {
        ASSERT_EQ(2u, messages.size());
        ASSERT_FALSE(messages[0].empty());
        EXPECT_EQ(MacConnection::OP_SOURCE_SETTINGS, messages[0][0]);
        EXPECT_EQ((Bytes{MacConnection::OP_RECORDING_STATE, 0, 0, 0, 0}), messages[1]);
    }

    // The key exchange of type; the viewer holds the key once the reply came.
    bool AgreeKey(int8_t type) {
        m_viewer->StartKeyExchange(type);
        return RunUntil([&] { return m_viewer->IsKeyReady() || m_viewer->GotFin(); }, 3s, 5ms) &&
               m_viewer->IsKeyReady();
    }

    // Sends one request, plain or enveloped, and lets the source answer.
    void Request(const Bytes& request, bool enveloped) {
        if (enveloped)
            ASSERT_TRUE(m_viewer->SendEncrypted(request));
        else
            m_viewer->SendSessionMessage(request);
        Deliver();
    }

    SessionLog& Log() { return *m_parts.logs.back(); }
    GateSession* Session() {
        return m_manager->GetSessionCount() == 0
                   ? nullptr
                   : static_cast<GateSession*>(&m_manager->GetSession(0));
    }

    // The session messages the viewer took with opcode op.
    std::vector<TestViewer::SessionMessage> Taken(uint8_t op) {
        std::vector<TestViewer::SessionMessage> found;
        for (const TestViewer::SessionMessage& m : m_viewer->SessionMessages())
            if (!m.bytes.empty() && m.bytes[0] == op)
                found.push_back(m);
        return found;
    }

    test::TempFolder m_folder{"vyra-viewer-session"};
    test::ScopedEnvironment m_environment;
    std::unique_ptr<UserDefaults> m_store;
    ManualClock m_clock;
    GateParts m_parts{m_clock};
    std::unique_ptr<MacConnectionManager> m_manager;
    std::unique_ptr<TestViewer> m_viewer;
    std::vector<std::unique_ptr<RelayPeer>> m_relays;
    RelayPeer* m_viewerRelay = nullptr;  // carries the viewer's session layer
    Clock::MonoTime m_acceptTime{};
    EventRecorder* m_recorder = nullptr;  // ticked with the manager when set
    Clock::MonoTime m_lastRecordedFrame{};
    int m_recordedFrames = 0;
};

// --- Key exchange and login ---

TEST_F(ViewerSessionTest, KeyExchangeAndLoginWorkWithEveryCipherType) {
    SaveEncryption(1);
    for (int8_t type : {0, 1, 2}) {
        SCOPED_TRACE(int{type});
        NewViewer();
        Connect();
        ASSERT_TRUE(AgreeKey(type));
        EXPECT_EQ(type, m_viewer->GetKeyType());

        // The reply, in the clear: op, our type, 128, the source's value.
        const auto replies = Taken(MacConnection::OP_KEY_EXCHANGE);
        ASSERT_EQ(1u, replies.size());
        const Bytes& reply = replies[0].bytes;
        EXPECT_FALSE(replies[0].enveloped);
        ASSERT_EQ(6 + TestViewer::kPublicValueLength, reply.size());
        EXPECT_EQ(static_cast<uint8_t>(type), reply[1]);
        EXPECT_EQ(TestViewer::kPublicValueLength, TestViewer::Big32(reply.data() + 2));
        EXPECT_NE(m_viewer->PublicValue(), Bytes(reply.begin() + 6, reply.end()));

        ASSERT_TRUE(m_viewer->Login(Token()));
        Deliver();
        ASSERT_NE(nullptr, Session());
        EXPECT_TRUE(Session()->IsAuthenticated());

        // Three requests and three replies: both chains run on from the login.
        m_viewer->SessionMessages().clear();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_viewer->SendEncrypted(Bytes{0}));
        Deliver();
        EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), Log().served);
        const auto images = Taken(MacConnection::OP_IMAGE);
        ASSERT_EQ(3u, images.size());
        for (uint8_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(images[i].enveloped);
            EXPECT_EQ((Bytes{MacConnection::OP_IMAGE, static_cast<uint8_t>(i + 1)}),
                      images[i].bytes);
        }
        EXPECT_EQ(0u, m_viewer->GetStats().envelopesRefused);
        EXPECT_EQ(0u, m_viewer->GetStats().keyRepliesRefused);
        EXPECT_FALSE(Log().closedAt);

        m_viewer->Close();
        ASSERT_TRUE(RunUntil([&] { return m_manager->GetSessionCount() == 0; }, 1s));
    }
}

TEST_F(ViewerSessionTest, KeyExchangesTheSourceRefusesGetNoReply) {
    const Bytes prime = TestViewer::GroupPrime();
    auto minus = [&](uint8_t k) {
        Bytes value = prime;
        value.back() = static_cast<uint8_t>(value.back() - k);  // p ends in 0xFF
        return value;
    };
    Bytes one(TestViewer::kPublicValueLength, 0);
    one.back() = 1;
    struct Row {
        const char* name;
        int encryption;
        int8_t type;
        std::optional<Bytes> value;  // nullopt: the viewer's own
        bool laterExchangeAgrees;
    };
    const Row rows[] = {
        {"cipher type 3", 1, 3, std::nullopt, true},
        {"cipher type 255", 1, -1, std::nullopt, true},
        {"value 0", 1, 2, Bytes(TestViewer::kPublicValueLength, 0), true},
        {"value 1", 1, 2, one, true},
        {"value p - 1", 1, 2, minus(1), true},
        // -3 is no square modulo p: outside the subgroup of order q.
        {"value p - 3", 1, 2, minus(3), true},
        {"value p", 1, 2, prime, true},
        {"a 129-byte value", 1, 2, Bytes(129, 0x11), true},
        {"no value", 1, 2, Bytes(), true},
        {"\"Encryption\" -1", -1, 2, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SaveEncryption(row.encryption);
        NewViewer();
        Connect();
        m_viewer->StartKeyExchange(row.type, row.value);
        Deliver();
        RunFor(300ms);
        EXPECT_TRUE(Taken(MacConnection::OP_KEY_EXCHANGE).empty());
        EXPECT_FALSE(m_viewer->IsKeyReady());
        EXPECT_FALSE(Log().closedAt);
        EXPECT_FALSE(m_viewer->GotFin());

        // The session is none the worse: a sound exchange still agrees.
        m_viewer->StartKeyExchange(2);
        Deliver();
        EXPECT_EQ(row.laterExchangeAgrees, m_viewer->IsKeyReady());
        EXPECT_EQ(row.laterExchangeAgrees ? 1u : 0u, Taken(MacConnection::OP_KEY_EXCHANGE).size());

        m_viewer->Close();
        ASSERT_TRUE(RunUntil([&] { return m_manager->GetSessionCount() == 0; }, 1s));
    }
}

TEST_F(ViewerSessionTest, AWrongLoginTokenClosesTheSession) {
    SaveEncryption(1);
    const Bytes token = Token();
    Bytes flipped = token;
    flipped[0] ^= 0x01;
    Bytes longer = token;
    longer.push_back(0);
    const TestViewer::Hash otherPassword = TestViewer::LoginToken(kLogin, "Secret");
    const struct {
        const char* name;
        Bytes token;
    } rows[] = {
        {"one bit off", flipped},
        {"19 bytes", Bytes(token.begin(), token.end() - 1)},
        {"the token and one more byte", longer},
        {"another password's token", Bytes(otherPassword.begin(), otherPassword.end())},
        {"an empty token", Bytes()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NewViewer();
        Connect();
        ASSERT_TRUE(AgreeKey(1));
        ASSERT_TRUE(m_viewer->Login(row.token));
        ASSERT_TRUE(RunUntil([&] { return m_viewer->GotFin(); }, 3s, 5ms));
        EXPECT_TRUE(Log().closedAt);
        EXPECT_TRUE(RunUntil([&] { return m_manager->GetSessionCount() == 0; }, 100ms));
    }
}

// --- The gate ---

TEST_F(ViewerSessionTest, WithEncryptionOnAnythingButTheKeyExchangeFirstClosesTheSession) {
    SaveEncryption(1);
    const struct {
        const char* name;
        Bytes message;
    } rows[] = {
        {"OP_REQUEST_IMAGE", {MacConnection::OP_REQUEST_IMAGE}},
        {"OP_REQUEST_DETECTION_STATUS", {MacConnection::OP_REQUEST_DETECTION_STATUS, 1}},
        {"OP_AUDIO_HEADERS", {MacConnection::OP_AUDIO_HEADERS, 0, 0, 0, 0}},
        {"OP_AUTHENTICATE",
         {MacConnection::OP_AUTHENTICATE,
          0,
          0,
          0,
          16,
          1,
          2,
          3,
          4,
          5,
          6,
          7,
          8,
          9,
          10,
          11,
          12,
          13,
          14,
          15,
          16}},
        {"OP_ENCRYPTED_MESSAGE",
         {MacConnection::OP_ENCRYPTED_MESSAGE, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NewViewer();
        Connect();
        m_viewer->SendSessionMessage(row.message);
        ASSERT_TRUE(RunUntil([&] { return m_viewer->GotFin(); }, 3s, 5ms));
        EXPECT_TRUE(Log().served.empty());
        EXPECT_TRUE(RunUntil([&] { return m_manager->GetSessionCount() == 0; }, 100ms));
    }
}

TEST_F(ViewerSessionTest, BeforeTheLoginOnlyTheKeyExchangeAndTheLoginAreServed) {
    SaveEncryption(1);
    NewViewer();
    Connect();
    ASSERT_TRUE(AgreeKey(1));
    m_viewer->SessionMessages().clear();

    // A detection-status request is answered with OP_LOGIN_REQUIRED in the
    // clear; other requests are dropped, except the talk-back headers.
    Request({MacConnection::OP_REQUEST_DETECTION_STATUS, 1}, false);
    EXPECT_EQ(1u, m_viewer->LoginRequiredCount());
    const auto loginRequired = Taken(MacConnection::OP_LOGIN_REQUIRED);
    ASSERT_EQ(1u, loginRequired.size());
    EXPECT_FALSE(loginRequired[0].enveloped);
    EXPECT_EQ(Bytes{MacConnection::OP_LOGIN_REQUIRED}, loginRequired[0].bytes);
    Request({MacConnection::OP_REQUEST_IMAGE}, false);
    Request({MacConnection::OP_REQUEST_EVENT_LIST}, false);
    EXPECT_TRUE(Log().served.empty());
    Request({MacConnection::OP_AUDIO_HEADERS, 0, 0, 0, 0}, false);
    EXPECT_EQ(std::vector<uint8_t>{MacConnection::OP_AUDIO_HEADERS}, Log().served);
    EXPECT_TRUE(Taken(MacConnection::OP_IMAGE).empty());
    EXPECT_FALSE(Log().closedAt);

    // Logged in: plain requests are dropped, enveloped ones served.
    ASSERT_TRUE(m_viewer->Login(Token()));
    Deliver();
    ASSERT_TRUE(Session()->IsAuthenticated());
    Log().served.clear();
    Request({MacConnection::OP_REQUEST_IMAGE}, false);
    Request({MacConnection::OP_REQUEST_DETECTION_STATUS, 1}, false);
    EXPECT_TRUE(Log().served.empty());
    EXPECT_EQ(1u, m_viewer->LoginRequiredCount());
    Request({MacConnection::OP_REQUEST_IMAGE}, true);
    Request({MacConnection::OP_REQUEST_DETECTION_STATUS, 1}, true);
    Request({MacConnection::OP_REQUEST_EVENT_LIST}, true);
    EXPECT_EQ((std::vector<uint8_t>{MacConnection::OP_REQUEST_IMAGE,
                                    MacConnection::OP_REQUEST_DETECTION_STATUS,
                                    MacConnection::OP_REQUEST_EVENT_LIST}),
              Log().served);
    const auto images = Taken(MacConnection::OP_IMAGE);
    ASSERT_EQ(1u, images.size());
    EXPECT_TRUE(images[0].enveloped);
    EXPECT_FALSE(Log().closedAt);
}

TEST_F(ViewerSessionTest, AnEnvelopedRequestBeforeTheLoginIsIgnored) {
    SaveEncryption(1);
    NewViewer();
    Connect();
    ASSERT_TRUE(AgreeKey(2));
    Request({MacConnection::OP_REQUEST_IMAGE}, true);
    Request({MacConnection::OP_REQUEST_DETECTION_STATUS, 1}, true);
    EXPECT_TRUE(Log().served.empty());
    EXPECT_EQ(0u, m_viewer->LoginRequiredCount());
    EXPECT_EQ(1u, m_viewer->SessionMessages().size());  // the key exchange reply alone
    EXPECT_FALSE(Log().closedAt);
    EXPECT_FALSE(m_viewer->GotFin());
}

TEST_F(ViewerSessionTest, WithoutEncryptionPlainRequestsAreServedWithoutAKeyExchange) {
    SaveEncryption(0);
    NewViewer();
    Connect();
    Request({MacConnection::OP_REQUEST_IMAGE}, false);
    Request({MacConnection::OP_REQUEST_DETECTION_STATUS, 1}, false);
    Request({MacConnection::OP_REQUEST_EVENT_LIST}, false);
    EXPECT_EQ((std::vector<uint8_t>{MacConnection::OP_REQUEST_IMAGE,
                                    MacConnection::OP_REQUEST_DETECTION_STATUS,
                                    MacConnection::OP_REQUEST_EVENT_LIST}),
              Log().served);
    // Without a key the reply goes in the clear.
    const auto images = Taken(MacConnection::OP_IMAGE);
    ASSERT_EQ(1u, images.size());
    EXPECT_FALSE(images[0].enveloped);
    EXPECT_EQ((Bytes{MacConnection::OP_IMAGE, 1}), images[0].bytes);
    EXPECT_EQ(0u, m_viewer->LoginRequiredCount());
}

// --- Event replies ---

// A finished event of made-up video frames of the given sizes (the muxer
// does not look inside them), 10 ms apart.
bool WriteEvent(const std::string& basePath, const std::vector<size_t>& sizes) {
    test::RecordedEvent event;
    for (size_t i = 0; i < sizes.size(); ++i) {
        ByteBuffer frame(static_cast<unsigned>(sizes[i]));
        for (size_t b = 0; b < sizes[i]; ++b)
            frame.Data()[b] = static_cast<uint8_t>(i * 31 + b * 7);
        event.blocks.emplace_back(1, i * 10, i == 0, frame);
    }
    return test::WriteEventFiles(basePath, event) && FinalizeWebmEvent(basePath, 160, 120, 0, 0);
}

TEST_F(ViewerSessionTest, EventBlockRepliesAreBoundedBySizeAloneAndFitTheirEnvelope) {
    // Many small blocks: one request for all of them gets all of them.
    const std::string many = "2018-03-04_05.06.07.089";
    // Big blocks whose first eight make a reply 3 bytes short of the
    // transport's limit: in the clear it would fit, enveloped it would not.
    const std::string big = "2018-03-04_05.06.08.089";
    const size_t header = 1 + big.size() + 5 + 1 + 4, perBlock = 13;
    std::vector<size_t> bigSizes(7, 131072);
    bigSizes.push_back(ClientConnection::kMaxMessageLength - 3 - header - 8 * perBlock -
                       7 * 131072);
    bigSizes.insert(bigSizes.end(), {1000, 1000});
    const std::string folder = EventsFolderPath(kCamera);
    ASSERT_TRUE(WriteEvent(folder + "/" + many, std::vector<size_t>(1405, 60)));
    ASSERT_TRUE(WriteEvent(folder + "/" + big, bigSizes));
    EventRecorder recorder(kCamera, m_clock);
    m_manager->SetEventRecorder(&recorder);

    for (const bool enveloped : {false, true}) {
        SCOPED_TRACE(enveloped ? "enveloped" : "in the clear");
        SaveEncryption(enveloped ? 1 : 0);
        NewViewer();
        Connect();
        Log().serveEvents = true;
        if (enveloped) {
            ASSERT_TRUE(AgreeKey(2));
            ASSERT_TRUE(m_viewer->Login(Token()));
            Deliver();
        }
        auto send = [&](const Bytes& request) {
            if (enveloped)
                EXPECT_TRUE(m_viewer->SendEncrypted(request));
            else
                m_viewer->SendSessionMessage(request);
        };
        auto blocksFrom = [&](const std::string& name, uint32_t first, uint32_t count) {
            m_viewer->SessionMessages().clear();
            // A player asks for the event's index before its blocks.
            if (first == 0) {
                send(test::ViewerEventMessages::PlayerInfoRequest(name + ".webm"));
                RunUntil([&] { return !Taken(MacConnection::OP_PLAYER_EVENT_INFO).empty(); }, 60s);
            }
            send(test::ViewerEventMessages::BlockDataRequest(name + ".webm", first, count));
            RunUntil([&] { return !Taken(MacConnection::OP_PLAYER_EVENT_BLOCK_DATA).empty(); },
                     60s);
            const auto replies = Taken(MacConnection::OP_PLAYER_EVENT_BLOCK_DATA);
            std::optional<test::ViewerEventMessages::BlockData> data;
            if (replies.size() == 1) {
                EXPECT_EQ(enveloped, replies[0].enveloped);
                EXPECT_LE(replies[0].bytes.size(), MacConnection::kMaxReplyLength);
                data = test::ViewerEventMessages::ParseBlockData(replies[0].bytes);
            }
            return data;
        };

        const auto all = blocksFrom(many, 0, 0xffffffffu);
        ASSERT_TRUE(all) << "no reply";
        ASSERT_EQ(all->blocks.size(), 1405u);
        EXPECT_EQ(all->blocks.back().index, 1404u);

        // The big event in as many replies as it takes, each block once.
        uint32_t next = 0;
        for (int reply = 0; reply < 4 && next < bigSizes.size(); ++reply) {
            const auto data = blocksFrom(big, next, 100);
            ASSERT_TRUE(data) << "no reply for blocks from " << next;
            ASSERT_FALSE(data->blocks.empty());
            for (const auto& block : data->blocks) {
                EXPECT_EQ(block.index, next);
                EXPECT_EQ(block.data.size(), bigSizes[next]);
                ++next;
            }
        }
        EXPECT_EQ(next, bigSizes.size());
        EXPECT_FALSE(Log().closedAt);
        m_viewer->Close();
        ASSERT_TRUE(RunUntil([&] { return m_manager->GetSessionCount() == 0; }, 1s));
    }
    m_manager->SetEventRecorder(nullptr);
}

// The event being recorded is played from its block file: its index is
// the live one, and its blocks are read as they are written. Once it was
// finalised meanwhile, the same request reads the finished WebM file, with
// the same blocks.
TEST_F(ViewerSessionTest, ALiveEventIsPlayedFromItsBlocksAndAfterItsEndFromItsWebm) {
    SaveEncryption(0);
    EventRecorder recorder(kCamera, m_clock);
    m_recorder = &recorder;
    m_manager->SetEventRecorder(&recorder);
    NewViewer();
    Connect();
    Log().serveEvents = true;
    namespace events = test::ViewerEventMessages;
    auto reply = [&](uint8_t op) {
        RunUntil([&] { return !Taken(op).empty(); }, 10s);
        const auto replies = Taken(op);
        m_viewer->SessionMessages().clear();
        return replies.size() == 1 ? replies[0].bytes : Bytes();
    };

    CameraStatusTable::ToggleRecording(kCamera);  // the viewer's recording
    RunFor(3s);
    ASSERT_TRUE(recorder.IsOpen());
    const std::string name = recorder.GetEventName() + ".webm";
    m_viewer->SessionMessages().clear();
    m_viewer->SendSessionMessage(events::PlayerInfoRequest(name));
    const auto info = events::ParsePlayerInfo(reply(MacConnection::OP_PLAYER_EVENT_INFO));
    ASSERT_TRUE(info);
    EXPECT_EQ(name, info->name);
    EXPECT_EQ(160u, info->width);
    EXPECT_EQ(120u, info->height);
    ASSERT_GE(info->blockSizes.size(), 10u) << "the blocks written so far";
    ASSERT_FALSE(info->keyBlocks.empty());
    EXPECT_EQ(0u, info->keyBlocks[0].first);

    // The recording goes on; the blocks of the info come from ".raw".
    RunFor(1s);
    const uint32_t count = static_cast<uint32_t>(info->blockSizes.size());
    m_viewer->SendSessionMessage(events::BlockDataRequest(name, 0, count));
    const auto live = events::ParseBlockData(reply(MacConnection::OP_PLAYER_EVENT_BLOCK_DATA));
    ASSERT_TRUE(live);
    ASSERT_EQ(count, live->blocks.size());
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(i, live->blocks[i].index);
        EXPECT_EQ(info->blockSizes[i], live->blocks[i].data.size());
    }

    // Finalised between two block requests of the player.
    CameraStatusTable::ToggleRecording(kCamera);
    RunFor(500ms);
    ASSERT_FALSE(recorder.IsOpen());
    ASSERT_TRUE(std::filesystem::exists(recorder.GetEventsFolderPath() + "/" + name));
    m_viewer->SendSessionMessage(events::BlockDataRequest(name, 0, count));
    const auto finished = events::ParseBlockData(reply(MacConnection::OP_PLAYER_EVENT_BLOCK_DATA));
    ASSERT_TRUE(finished);
    ASSERT_EQ(count, finished->blocks.size());
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(live->blocks[i].data, finished->blocks[i].data) << i;
        EXPECT_EQ(live->blocks[i].timecode, finished->blocks[i].timecode) << i;
        EXPECT_EQ(live->blocks[i].video, finished->blocks[i].video) << i;
    }
    m_manager->SetEventRecorder(nullptr);
    m_recorder = nullptr;
}

// --- The relay ---

TEST_F(ViewerSessionTest, WithUdpBlockedTheRelaysAreTriedOneAtATimeFromTheSixthSecond) {
    SaveEncryption(0);
    RelayPeer& first = NewRelay();
    RelayPeer& second = NewRelay();
    const Bytes token = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                         0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f};
    // The viewer never starts its handshake: UDP stays down.
    NewViewer();
    ASSERT_EQ(0, (m_clock.Monotonic().time_since_epoch() % 1s).count());
    AcceptViewer({ProxyEntry(first.Address(), false, ToBuffer(RelayKey(0xA0))),
                  ProxyEntry(second.Address(), false, ToBuffer(RelayKey(0xB0)))},
                 token);

    // Nothing during the first six seconds, then the first relay.
    ASSERT_TRUE(RunUntil([&] { return !Log().relaySocket.empty(); }, 7s, 10ms));
    const int64_t tried = Ms(Log().relaySocket[0].when, m_acceptTime);
    EXPECT_GE(tried, 6000);
    EXPECT_LT(tried, 6010);
    ASSERT_TRUE(RunUntil(
        [&] { return first.ConnectionCount() == 1 && first.GetConnection(0).helloAt; }, 1s));
    EXPECT_EQ(RelayKey(0xA0), first.GetConnection(0).key);
    EXPECT_EQ(token, first.GetConnection(0).token);
    EXPECT_GE(first.GetConnection(0).acceptedAt, Log().relaySocket[0].when);

    // While that connection stays open the second relay waits.
    RunFor(10s, 50ms);
    EXPECT_EQ(0u, second.ConnectionCount());
    EXPECT_EQ(1u, first.ConnectionCount());
    EXPECT_EQ(1u, Session()->GetRelaysLeft());
    EXPECT_FALSE(Log().closedAt);

    // The first relay ends the connection before any pairing: the session
    // goes on and tries the second.
    first.Close(0);
    const Clock::MonoTime closed = m_clock.Monotonic();
    ASSERT_TRUE(RunUntil(
        [&] { return second.ConnectionCount() == 1 && second.GetConnection(0).helloAt; }, 1s));
    EXPECT_GE(second.GetConnection(0).acceptedAt, closed);
    EXPECT_EQ(RelayKey(0xB0), second.GetConnection(0).key);
    EXPECT_EQ(token, second.GetConnection(0).token);
    ASSERT_EQ(3u, Log().relaySocket.size());
    EXPECT_FALSE(Log().relaySocket[1].open);
    EXPECT_GE(Log().relaySocket[1].when, closed);
    EXPECT_TRUE(Log().relaySocket[2].open);
    EXPECT_EQ(1u, first.ConnectionCount());
    EXPECT_FALSE(Log().closedAt);

    // With the last relay gone too, the failed UDP handshake ends the session.
    second.Close(0);
    ASSERT_TRUE(RunUntil([&] { return Log().closedAt.has_value(); }, 30s, 50ms));
    ASSERT_EQ(1u, Log().accepts.size());
    EXPECT_FALSE(Log().accepts[0].ok);
    EXPECT_TRUE(first.GetConnection(0).messages.empty());
    EXPECT_TRUE(second.GetConnection(0).messages.empty());
    EXPECT_EQ(1u, first.ConnectionCount());
    EXPECT_EQ(1u, second.ConnectionCount());
}

TEST_F(ViewerSessionTest, ARelayPairingCarriesTheSessionUntilTheRelayEnds) {
    SaveEncryption(1);
    RelayPeer& relay = NewRelay();
    const Bytes token(16, 0x5A);
    NewViewer();
    AcceptViewer({ProxyEntry(relay.Address(), false, ToBuffer(RelayKey(0x10)))}, token);
    ASSERT_TRUE(RunUntil(
        [&] { return relay.ConnectionCount() == 1 && relay.GetConnection(0).helloAt; }, 8s));
    // Connected but not paired: nothing comes yet.
    RunFor(500ms);
    EXPECT_TRUE(relay.GetConnection(0).messages.empty());
    EXPECT_TRUE(Log().accepts.empty());

    // Paired: the opening messages go over the relay, in the clear.
    ASSERT_TRUE(relay.Pair(0));
    ASSERT_TRUE(RunUntil([&] { return relay.GetConnection(0).messages.size() == 2; }, 1s));
    ASSERT_EQ(1u, Log().accepts.size());
    EXPECT_TRUE(Log().accepts[0].ok);
    EXPECT_FALSE(Log().accepts[0].overUdp);
    ExpectOpening(relay.GetConnection(0).messages);
    relay.GetConnection(0).messages.clear();
    EXPECT_TRUE(m_viewer->Messages().empty());

    // The key exchange, the login and an enveloped request, all relayed.
    m_viewer->SetMessageSink([&relay](Bytes message) { relay.SendMessage(0, message); });
    m_viewerRelay = &relay;
    ASSERT_TRUE(AgreeKey(2));
    ASSERT_TRUE(m_viewer->Login(Token()));
    RunFor(100ms);
    ASSERT_TRUE(Session()->IsAuthenticated());
    Request({MacConnection::OP_REQUEST_IMAGE}, true);
    EXPECT_EQ(std::vector<uint8_t>{MacConnection::OP_REQUEST_IMAGE}, Log().served);
    const auto images = Taken(MacConnection::OP_IMAGE);
    ASSERT_EQ(1u, images.size());
    EXPECT_TRUE(images[0].enveloped);

    // Datagrams both ways; each batch from the source ends with a flush that
    // the relay acknowledges before the next batch leaves.
    for (uint8_t i = 1; i <= 2; ++i) {
        Session()->SendDatagram(ToBuffer({i, 2, 3}));
        ASSERT_TRUE(RunUntil([&] { return relay.GetConnection(0).flushAcksSent == i; }, 1s));
        ASSERT_EQ(i, relay.GetConnection(0).datagrams.size());
        EXPECT_EQ((Bytes{i, 2, 3}), relay.GetConnection(0).datagrams.back());
    }
    ASSERT_TRUE(relay.SendDatagrams(0, Bytes{9, 8, 7}));
    ASSERT_TRUE(RunUntil([&] { return relay.GetConnection(0).flushAcksReceived == 1; }, 1s));
    EXPECT_EQ(std::vector<Bytes>{(Bytes{9, 8, 7})}, Log().datagrams);

    // The UDP handshake fails in the end: the session goes on over the relay.
    ASSERT_TRUE(RunUntil([&] { return Log().accepts.size() == 2; }, 30s, 50ms));
    EXPECT_FALSE(Log().accepts[1].ok);
    ASSERT_NE(nullptr, Session());
    EXPECT_EQ(ClientConnection::PROXY_ONLY, Session()->GetConnectState());
    Request({MacConnection::OP_REQUEST_EVENT_LIST}, true);
    EXPECT_EQ((std::vector<uint8_t>{MacConnection::OP_REQUEST_IMAGE,
                                    MacConnection::OP_REQUEST_EVENT_LIST}),
              Log().served);
    EXPECT_FALSE(Log().closedAt);

    // The end of the paired relay ends the session.
    relay.Close(0);
    ASSERT_TRUE(RunUntil([&] { return Log().closedAt.has_value(); }, 1s));
    EXPECT_EQ(0u, m_manager->GetSessionCount());
    EXPECT_EQ(1u, relay.ConnectionCount());
}

TEST_F(ViewerSessionTest, AUdpHandshakeWhileTheRelayIsPairedTakesOverWithoutASecondOpening) {
    SaveEncryption(0);
    RelayPeer& relay = NewRelay();
    NewViewer();
    AcceptViewer({ProxyEntry(relay.Address(), false, ToBuffer(RelayKey(0x20)))}, Bytes(8, 1));
    ASSERT_TRUE(RunUntil(
        [&] { return relay.ConnectionCount() == 1 && relay.GetConnection(0).helloAt; }, 8s));
    ASSERT_TRUE(relay.Pair(0));
    ASSERT_TRUE(RunUntil([&] { return relay.GetConnection(0).messages.size() == 2; }, 1s));
    ExpectOpening(relay.GetConnection(0).messages);

    // Now UDP comes up.
    m_viewer->Connect();
    ASSERT_TRUE(
        RunUntil([&] { return m_viewer->IsConnected() && Log().accepts.size() == 2; }, 5s, 10ms));
    const SessionLog::AcceptCall takeover = Log().accepts[1];
    EXPECT_TRUE(takeover.ok);
    EXPECT_TRUE(takeover.overUdp);
    RunFor(300ms);
    EXPECT_TRUE(m_viewer->Messages().empty());
    EXPECT_EQ(2u, relay.GetConnection(0).messages.size());

    // Messages go over UDP from here on, while the relay waits to close.
    Request({MacConnection::OP_REQUEST_IMAGE}, false);
    EXPECT_EQ(std::vector<uint8_t>{MacConnection::OP_REQUEST_IMAGE}, Log().served);
    EXPECT_EQ(1u, Taken(MacConnection::OP_IMAGE).size());
    EXPECT_EQ(2u, relay.GetConnection(0).messages.size());
    EXPECT_TRUE(Log().relayOpen);

    // The relay closes at the first turn whose whole-second difference from
    // the takeover is 6, without ending the session.
    ASSERT_TRUE(RunUntil([&] { return !Log().relayOpen; }, 8s, 10ms));
    const Clock::MonoTime relayClosed = Log().relaySocket.back().when;
    const Clock::MonoTime due = Clock::MonoTime(
        std::chrono::floor<std::chrono::seconds>(takeover.when.time_since_epoch()) + 6s);
    EXPECT_GE(relayClosed, due);
    EXPECT_LT(relayClosed, due + 10ms);
    ASSERT_TRUE(RunUntil([&] { return !relay.GetConnection(0).IsOpen(); }, 1s));
    EXPECT_FALSE(relay.GetConnection(0).closedByUs);
    RunFor(500ms);
    EXPECT_FALSE(Log().closedAt);
    ASSERT_NE(nullptr, Session());
    EXPECT_TRUE(Session()->IsConnected());
    EXPECT_EQ(0u, Session()->GetRelaysLeft());
    Request({MacConnection::OP_REQUEST_IMAGE}, false);
    EXPECT_EQ(2u, Log().served.size());
    EXPECT_EQ(2u, Taken(MacConnection::OP_IMAGE).size());
    EXPECT_EQ(1u, relay.ConnectionCount());
}

// --- The system log ---

TEST_F(ViewerSessionTest, TheSystemLogTellsOfEachViewerWithoutASecret) {
    SaveEncryption(1);
    test::SystemLogCapture log;
    std::vector<std::string> expected;
    auto viewerLine = [&](const std::string& what) {
        expected.push_back("camera 1: viewer " + m_viewer->Address().ToString() + " " + what);
    };

    // One viewer logs in and leaves.
    NewViewer();
    Connect();
    ASSERT_TRUE(AgreeKey(1));
    ASSERT_TRUE(m_viewer->Login(Token()));
    Deliver();
    ASSERT_TRUE(Session()->IsAuthenticated());
    m_viewer->Close();
    ASSERT_TRUE(RunUntil([&] { return m_manager->GetSessionCount() == 0; }, 1s));
    viewerLine("connected");
    viewerLine("logged in");
    viewerLine("disconnected");
    EXPECT_EQ(expected, log.LinesStartingWith("camera 1: viewer"));

    // One fails its login.
    NewViewer();
    Connect();
    ASSERT_TRUE(AgreeKey(1));
    ASSERT_TRUE(m_viewer->Login(TestViewer::LoginToken(kLogin, "Secret")));
    ASSERT_TRUE(RunUntil([&] { return m_manager->GetSessionCount() == 0; }, 3s, 5ms));
    viewerLine("connected");
    viewerLine("refused (wrong login)");
    viewerLine("disconnected");
    EXPECT_EQ(expected, log.LinesStartingWith("camera 1: viewer"));

    // One proves the wrong account in its handshake.
    NewViewer();
    m_viewer->SetSynPayload(Bytes(20, 0xab));
    AcceptViewer();
    m_viewer->Connect();
    ASSERT_TRUE(RunUntil([&] { return m_manager->GetSessionCount() == 0; }, 3s, 5ms));
    viewerLine("refused (wrong login)");
    EXPECT_EQ(expected, log.LinesStartingWith("camera 1: viewer"));

    log.ExpectNoText(kPassword);
    log.ExpectNoText(kLogin);
    log.ExpectNoBytes(m_manager->GetAccountHash());
    log.ExpectNoBytes(m_manager->GetAlternateAccountHash());
    log.ExpectNoBytes(ToBuffer(Token()));
}

TEST_F(ViewerSessionTest, RefusalsOfOneCameraAreRateLimitedAcrossItsSessions) {
    test::SystemLogCapture log;
    auto refuse = [&] {
        NewViewer();
        m_viewer->SetSynPayload(Bytes(20, 0xab));
        AcceptViewer();
        m_viewer->Connect();
        ASSERT_TRUE(RunUntil([&] { return m_manager->GetSessionCount() == 0; }, 3s, 5ms));
    };
    const Clock::MonoTime first = m_clock.Monotonic();
    for (int attempt = 0; attempt < 8; ++attempt) ASSERT_NO_FATAL_FAILURE(refuse());
    ASSERT_LT(m_clock.Monotonic() - first, 60s);
    EXPECT_EQ(5u, log.LinesStartingWith("camera 1: viewer").size());

    // The next minute says what was left out, then logs again.
    m_clock.Advance(60s);
    ASSERT_NO_FATAL_FAILURE(refuse());
    const std::vector<std::string> lines = log.LinesStartingWith("camera 1: ");
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ("camera 1: 3 more \"viewer refused\" lines suppressed", lines[5]);
    EXPECT_EQ("camera 1: viewer " + m_viewer->Address().ToString() + " refused (wrong login)",
              lines[6]);
}

}  // namespace
}  // namespace vyra
