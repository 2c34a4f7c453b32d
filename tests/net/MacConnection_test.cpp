/*
 * Tests one camera's viewer session from both ends: the fixture holds the session under test
 * together with a second cipher that plays the viewer. Messages are built byte by byte, handed to
 * DataReceived or OnDatagram, and the outcome is read from the session's state as soon as the call
 * returns. The tests cover key exchange, login, the gate in front of the request handlers, the
 * talk-back holder and the size of image messages. Order matters throughout: a key must be agreed
 * before anything is encrypted, and encrypted messages must be delivered in the order they were
 * made.
 */
#include "net/MacConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/CameraSettings.h"
#include "core/HostName.h"
#include "core/SessionCipher.h"
#include "core/SettingsStore.h"
#include "media/AudioController.h"
#include "media/AudioOutput.h"
#include "media/AudioSample.h"
#include "media/CameraStatusTable.h"
#include "media/VorbisEncoder.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "platform/UserDefaults.h"
#include "support/CameraScene.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

// Records which requests the gate let through.
class GateRecorder final : public MacConnection {
public:
    using MacConnection::MacConnection;
    // First byte (the op) of each recorded request, in order of arrival. It starts empty with each
    // session, so comparing the whole vector with one op also proves that the request was served
    // once and nothing else was.
    std::vector<uint8_t> served;

protected:
    // These overrides take the place of the real handlers, so a request that passes the gate is
    // only noted and no image, audio or event work starts. For an enveloped request the byte seen
    // here is the op of the inner message.
    void OnImageRequest(const ByteBuffer& m) override { served.push_back(m.Data()[0]); }
    void OnAudioHeaders(const ByteBuffer& m) override { served.push_back(m.Data()[0]); }
    void OnDetectionStatusRequest(const ByteBuffer& m) override { served.push_back(m.Data()[0]); }
    void OnEventRequest(const ByteBuffer& m) override { served.push_back(m.Data()[0]); }
};

ByteBuffer Bytes(std::initializer_list<uint8_t> bytes) {
    return ByteBuffer(std::data(bytes), static_cast<unsigned>(bytes.size()));
}

// Lays out op, an optional prefix byte, a big-endian 32-bit length and the body. Op 7 with prefix
// 2 and a three-byte body gives 7, 2, 0, 0, 0, 3 and then the body. The separate flag is needed
// because 0 is itself a valid prefix: it is one of the cipher types.
ByteBuffer Counted(uint8_t op, const ByteBuffer& body, uint8_t prefix = 0,
                   bool withPrefix = false) {
    ByteBuffer message;
    message.Append(&op, 1);
    if (withPrefix)
        message.Append(&prefix, 1);
    const uint32_t length = body.Length();
    const uint8_t big[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    message.Append(big, 4);
    message.Append(body);
    return message;
}

class MacConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_env.IsReady());
        SaveEncryption(0);
        m_manager = std::make_unique<MacConnectionManager>(0, m_parts);
    }
    void TearDown() override {
        // The session was given a raw pointer to the manager and the manager's main socket, so it
        // has to go first.
        m_session.reset();
        m_manager.reset();
    }

    // Saves camera 0's settings with the same login and password each time, so calls differ only
    // in the encryption value. Tests may call it again while a session is open.
    void SaveEncryption(int encryption) {
        CameraSettings settings(0);
        settings.login = "viewer@example.com";
        settings.password = "secret";
        settings.encryption = encryption;
        settings.motionEventsFolder = (m_env.Folder() / "events").string();
        ASSERT_TRUE(settings.Save(0, "test"));
    }

    GateRecorder& NewSession() {
        m_session = std::make_unique<GateRecorder>(m_manager->GetMainSocket(), m_manager.get(), 0);
        m_session->Accept(Host(255, NetAddress(0x7f000001, 40000)), {}, ByteBuffer());
        return *m_session;
    }

    // Runs the key exchange of the given type as a viewer would.
    bool AgreeKey(GateRecorder& session, int8_t type) {
        // Each agreement starts from a fresh viewer cipher; whatever the previous one could
        // decrypt or encrypt is gone with it.
        m_viewer = std::make_unique<SessionCipher>();
        if (!m_viewer->SetType(type))
            return false;
        session.DataReceived(Counted(MacConnection::OP_KEY_EXCHANGE, m_viewer->GetPublicKey(),
                                     static_cast<uint8_t>(type), true),
                             false);
        // The session answers the exchange inside DataReceived, so its public key can be read here
        // at once. The viewer's half runs only if the session's cipher is ready, and both halves
        // must succeed.
        return session.GetCipher().IsReady() && m_viewer->Agree(session.GetCipher().GetPublicKey());
    }

    // Encrypting advances the viewer's chain, so each envelope must be delivered exactly once and
    // in the order of creation. Needs an earlier AgreeKey, which creates m_viewer.
    ByteBuffer Envelope(const ByteBuffer& inner) {
        return Counted(MacConnection::OP_ENCRYPTED_MESSAGE, m_viewer->Encrypt(inner));
    }
    // The token is encrypted with the same cipher and so takes its place in the same chain, but it
    // travels under its own op and not inside an envelope.
    ByteBuffer Login(const ByteBuffer& token) {
        return Counted(MacConnection::OP_AUTHENTICATE, m_viewer->Encrypt(token));
    }
    ByteBuffer GoodToken() { return MacConnection::LoginToken(CameraSettings(0)); }

    // Declared before the environment and the parts, which are both built with this clock and are
    // destroyed before it.
    ManualClock m_clock;
    test::CameraTestEnvironment m_env{m_clock, "session-test"};
    NetworkParts m_parts{m_clock};
    std::unique_ptr<MacConnectionManager> m_manager;
    std::unique_ptr<GateRecorder> m_session;
    std::unique_ptr<SessionCipher> m_viewer;
};

TEST_F(MacConnectionTest, KeyExchangeAndLoginWithEveryCipherType) {
    for (int8_t type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        GateRecorder& session = NewSession();
        ASSERT_TRUE(AgreeKey(session, type));
        EXPECT_EQ(type, session.GetCipher().GetType());
        session.DataReceived(Login(GoodToken()), false);
        EXPECT_TRUE(session.IsAuthenticated());
        EXPECT_FALSE(session.IsClosed());
        session.DataReceived(Envelope(Bytes({MacConnection::OP_REQUEST_IMAGE})), false);
        EXPECT_EQ(std::vector<uint8_t>{MacConnection::OP_REQUEST_IMAGE}, session.served);
    }
}

TEST_F(MacConnectionTest, KeyExchangesThatGetNoAgreement) {
    // Each row is wrong in one respect. The type 3 row carries 128 bytes, the longest value
    // allowed, so only its type is at fault; the fourth row announces 9 bytes and carries 2.
    // Unlike a wrong login token, a failed exchange leaves the session open.
    const struct {
        const char* name;
        ByteBuffer message;
    } cases[] = {
        {"cipher type 3", Counted(MacConnection::OP_KEY_EXCHANGE, ByteBuffer(128), 3, true)},
        {"empty value", Counted(MacConnection::OP_KEY_EXCHANGE, ByteBuffer(), 2, true)},
        {"value over 128 bytes", Counted(MacConnection::OP_KEY_EXCHANGE, ByteBuffer(129), 2, true)},
        {"length past the message", Bytes({112, 2, 0, 0, 0, 9, 1, 2})},
        {"no length", Bytes({112, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GateRecorder& session = NewSession();
        session.DataReceived(c.message, false);
        EXPECT_FALSE(session.GetCipher().IsReady());
        EXPECT_FALSE(session.IsClosed());
    }
}

TEST_F(MacConnectionTest, AWrongLoginTokenClosesTheSession) {
    GateRecorder& session = NewSession();
    ASSERT_TRUE(AgreeKey(session, 2));
    ByteBuffer wrong = GoodToken();
    // Flips one bit of the token's twentieth byte and leaves the rest right, so a comparison that
    // stopped short of that byte would let this login through.
    wrong.Data()[19] ^= 1;
    session.DataReceived(Login(wrong), false);
    EXPECT_FALSE(session.IsAuthenticated());
    EXPECT_TRUE(session.IsClosed());
}

// The gate, row by row: the camera's "Encryption", whether a key is agreed,
// whether the viewer logged in, whether the request came in an envelope.
TEST_F(MacConnectionTest, GateServesOnlyWhatTheSessionStateAllows) {
    enum Outcome { kServed, kIgnored, kClosed };
    // Every row with a login or an envelope also has a key, since both are encrypted with the
    // viewer cipher that AgreeKey makes. Once a key is agreed, a plain image request is ignored
    // even after the login, while plain audio headers are served before it.
    const struct Row {
        int encryption;
        bool key;
        bool login;
        bool enveloped;
        uint8_t op;
        Outcome outcome;
    } rows[] = {
        {0, false, false, false, MacConnection::OP_REQUEST_IMAGE, kServed},
        {1, false, false, false, MacConnection::OP_REQUEST_IMAGE, kClosed},
        {-1, false, false, false, MacConnection::OP_REQUEST_IMAGE, kServed},
        {0, true, false, false, MacConnection::OP_REQUEST_IMAGE, kIgnored},
        {0, true, false, true, MacConnection::OP_REQUEST_IMAGE, kIgnored},
        {1, true, false, true, MacConnection::OP_REQUEST_EVENT_LIST, kIgnored},
        {0, true, false, false, MacConnection::OP_AUDIO_HEADERS, kServed},
        {0, true, true, false, MacConnection::OP_REQUEST_IMAGE, kIgnored},
        {0, true, true, true, MacConnection::OP_REQUEST_IMAGE, kServed},
        {1, true, true, true, MacConnection::OP_REQUEST_EVENT_LIST, kServed},
        {1, true, true, false, MacConnection::OP_REQUEST_EVENT_LIST, kIgnored},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "encryption " << row.encryption << " key " << row.key << " login "
                     << row.login << " enveloped " << row.enveloped << " op " << int{row.op});
        // Only the row that has encryption 1 and no key starts with 1 saved. The other rows open
        // their session, agree the key and log in under 0, and the row's own value is saved just
        // before the request: {1, true, true, true} runs its exchange under 0 and its request
        // under 1.
        SaveEncryption(row.encryption == 1 && !row.key ? 1 : 0);
        GateRecorder& session = NewSession();
        if (row.key) {
            ASSERT_TRUE(AgreeKey(session, 1));
            if (row.login)
                session.DataReceived(Login(GoodToken()), false);
        }
        SaveEncryption(row.encryption);
        const ByteBuffer request = Bytes({row.op, 0});
        session.DataReceived(row.enveloped ? Envelope(request) : request, false);
        // An ignored request must fail both comparisons: nothing served and the session still
        // open. A served one must also leave the session open.
        EXPECT_EQ(row.outcome == kServed, session.served == std::vector<uint8_t>{row.op});
        EXPECT_EQ(row.outcome == kClosed, session.IsClosed());
    }
}

TEST_F(MacConnectionTest, AnEnvelopeRefusedBeforeTheLoginKeepsTheChainsInStep) {
    GateRecorder& session = NewSession();
    ASSERT_TRUE(AgreeKey(session, 1));
    session.DataReceived(Envelope(Bytes({MacConnection::OP_REQUEST_IMAGE})), false);
    EXPECT_TRUE(session.served.empty());
    // The login is the second message on the viewer's chain. It decrypts only if the session also
    // ran the refused envelope through its cipher, so dropping that envelope unread would make
    // this correct token fail.
    session.DataReceived(Login(GoodToken()), false);
    EXPECT_TRUE(session.IsAuthenticated());
    EXPECT_FALSE(session.IsClosed());
}

TEST_F(MacConnectionTest, EnvelopesInsideEnvelopesAreIgnored) {
    GateRecorder& session = NewSession();
    ASSERT_TRUE(AgreeKey(session, 2));
    session.DataReceived(Login(GoodToken()), false);
    // The inner envelope's bytes are never decrypted, so they need not come
    // from the viewer's chain (which must stay in step with the source's).
    const ByteBuffer inner = Counted(MacConnection::OP_ENCRYPTED_MESSAGE, ByteBuffer(32));
    session.DataReceived(Envelope(inner), false);
    EXPECT_TRUE(session.served.empty());
    // The chains are still in step: a real request is served next.
    session.DataReceived(Envelope(Bytes({MacConnection::OP_REQUEST_IMAGE})), false);
    EXPECT_EQ(std::vector<uint8_t>{MacConnection::OP_REQUEST_IMAGE}, session.served);
    EXPECT_FALSE(session.IsClosed());
}

TEST_F(MacConnectionTest, ADetectionStatusRequestBeforeLoginIsAnsweredWithLoginRequired) {
    GateRecorder& session = NewSession();
    ASSERT_TRUE(AgreeKey(session, 2));
    // The same request goes once in an envelope and once plain. Neither may reach the handler
    // before the login, and neither may close the session.
    session.DataReceived(Envelope(Bytes({MacConnection::OP_REQUEST_DETECTION_STATUS, 1})), false);
    session.DataReceived(Bytes({MacConnection::OP_REQUEST_DETECTION_STATUS, 1}), false);
    EXPECT_TRUE(session.served.empty());
    EXPECT_FALSE(session.IsClosed());
}

// An output that takes every block and never gives one back.
class SilentOutput final : public AudioOutput {
public:
    // Drops the completion callback, so the player is never told that a block has finished. The
    // return value is the assignment's, which is true.
    bool Open(int, BlockDone) override { return m_open = true; }
    bool Write(uint32_t, const void*, uint32_t) override { return m_open; }
    void Pause() override {}
    void Resume() override {}
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }

private:
    bool m_open = false;
};

// Appends value with the highest byte first: 16000 becomes 0, 0, 62, 128.
void PutBig32(ByteBuffer& out, uint32_t value) {
    const uint8_t big[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    out.Append(big, 4);
}

// A viewer's talk-back stream: Vorbis packets of a tone at 16000 Hz, and
// the messages and datagrams that carry them, built from their byte layout.
class TalkBackStream {
public:
    static constexpr int kRate = 16000;
    TalkBackStream() {
        m_encoder.Init(kRate);
        // A block is 1600 samples, or 100 ms, so the 60 blocks make 6 seconds of tone. Counting
        // samples across blocks keeps the phase continuous: block 1 goes on at sample 1600.
        std::vector<float> tone(kRate / 10);
        for (int block = 0; block < 60; ++block) {
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = static_cast<float>(
                    0.5 * std::sin(2 * M_PI * 440 * double(block * tone.size() + i) / kRate));
            const AudioSample pcm(tone.data(), static_cast<uint32_t>(tone.size() * 4),
                                  AudioSample::kKindPcm, kRate, 1, 32, 1, 9, 4, 4);
            for (const AudioSample& packet : m_encoder.Encode(pcm))
                if (packet.Data().Length() > 0)
                    m_packets.push_back(packet.Data());
        }
    }
    // OP_AUDIO_HEADERS: count, then each packet with its length.
    ByteBuffer Headers() const {
        ByteBuffer message;
        const uint8_t op = MacConnection::OP_AUDIO_HEADERS;
        message.Append(&op, 1);
        const std::vector<ByteBuffer> headers = m_encoder.HeaderPackets();
        PutBig32(message, static_cast<uint32_t>(headers.size()));
        for (const ByteBuffer& header : headers) {
            PutBig32(message, header.Length());
            message.Append(header);
        }
        return message;
    }
    // One plain run of the next three packets: ' ', count, then per frame
    // sequence, kind, rate, channels, bits, frames per packet, flags,
    // length and the packet.
    ByteBuffer NextDatagram() {
        ByteBuffer datagram;
        const uint8_t marker = ' ';
        datagram.Append(&marker, 1);
        PutBig32(datagram, 3);
        for (int i = 0; i < 3; ++i) {
            // The packets repeat when they run out, but the sequence number written below keeps
            // rising, so a repeated packet still looks new. The first datagram carries sequences 0
            // to 2, the next 3 to 5.
            const ByteBuffer& packet = m_packets.at(m_next % m_packets.size());
            PutBig32(datagram, static_cast<uint32_t>(m_next++));
            const uint8_t kind = AudioSample::kKindVorbisPacket;
            datagram.Append(&kind, 1);
            PutBig32(datagram, kRate);
            const uint8_t channelsAndBits[2] = {1, 0};
            datagram.Append(channelsAndBits, 2);
            PutBig32(datagram, 0);
            PutBig32(datagram, 0);
            PutBig32(datagram, packet.Length());
            datagram.Append(packet);
        }
        return datagram;
    }

private:
    VorbisEncoder m_encoder;
    std::vector<ByteBuffer> m_packets;
    size_t m_next = 0;
};

// One viewer at a time talks back: another viewer's audio is refused until
// the holder has been silent for 2 whole seconds, and the holder's session
// ending lets the other viewer in at once.
TEST_F(MacConnectionTest, TalkBackIsHeldByOneViewerUntilItsSilenceOrItsEnd) {
    using namespace std::chrono_literals;
    SilentOutput output;
    // The controller now reads the time from the fixture's clock, so the test decides how long a
    // silence lasts. Both hooks point at objects that end with this test and are cleared at its
    // end.
    AudioController::SetClockForTesting(&m_clock);
    AudioController::SetOutputForTesting(&output);
    auto session = [&] {
        // A plain MacConnection, because GateRecorder would only note the audio headers and the
        // stream could not be decoded. Both sessions have the same peer address, so the session id
        // is what tells them apart.
        auto made = std::make_unique<MacConnection>(m_manager->GetMainSocket(), m_manager.get(), 0);
        made->Accept(Host(255, NetAddress(0x7f000001, 40000)), {}, ByteBuffer());
        return made;
    };
    std::unique_ptr<MacConnection> first = session();
    std::unique_ptr<MacConnection> second = session();
    TalkBackStream firstStream, secondStream;
    first->DataReceived(firstStream.Headers(), false);
    second->DataReceived(secondStream.Headers(), false);
    // Times from a whole second on, as the rule counts them.
    const auto start = std::chrono::ceil<std::chrono::seconds>(m_clock.Monotonic());
    auto at = [&](std::chrono::milliseconds offset) {
        // Advances by the distance from now to the target, so the offsets have to rise from call
        // to call.
        m_clock.Advance(start + offset - m_clock.Monotonic());
    };
    auto lastPlayed = [] {
        return TalkBackLastPlayTime().tv_sec * 1000 + TalkBackLastPlayTime().tv_usec / 1000;
    };
    auto now = [] {
        const timeval t = AudioController::CurrentTime();
        return t.tv_sec * 1000 + t.tv_usec / 1000;
    };

    at(100ms);
    first->OnDatagram(firstStream.NextDatagram());
    ASSERT_EQ(first->GetSessionId(), TalkBackConnection());
    const auto firstPlayed = lastPlayed();
    EXPECT_EQ(now(), firstPlayed);

    // Whole seconds are counted by their number, not by elapsed time. The first viewer last plays
    // at 1500 ms, in second 1; at 2900 ms the difference is 1 and the second viewer is refused, at
    // 3000 ms it is 2 and it takes over, though only 1500 ms have passed. The refused try at 2900
    // ms must not count as the holder's audio, or the takeover at 3000 ms would fail.
    const struct {
        std::chrono::milliseconds at;
        bool fromFirst;
        bool played;
    } steps[] = {
        {1100ms, false, false},                          // the first viewer holds it
        {1500ms, true, true},   {2900ms, false, false},  // 1 whole second after its last audio
        {3000ms, false, true},                           // 2 whole seconds: taken over
        {3100ms, true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        at(step.at);
        MacConnection& talker = step.fromFirst ? *first : *second;
        // The clock moves at least 100 ms between steps, so audio that is played always changes
        // this time and refused audio leaves it as it was.
        const auto before = lastPlayed();
        talker.OnDatagram((step.fromFirst ? firstStream : secondStream).NextDatagram());
        EXPECT_EQ(step.played, lastPlayed() != before);
        // The first viewer holds the talk-back if it was played or if the second was refused; in
        // the other two cases the second holds it.
        const uint64_t holder =
            step.played == step.fromFirst ? first->GetSessionId() : second->GetSessionId();
        EXPECT_EQ(holder, TalkBackConnection());
    }

    // The holder's session ends: the other viewer talks at once.
    second.reset();
    // An id of 0 means that nobody holds the talk-back.
    EXPECT_EQ(0u, TalkBackConnection());
    // Only 200 ms after the second viewer's last audio and within the same whole second, so the
    // silence rule alone would still refuse the first viewer.
    at(3200ms);
    first->OnDatagram(firstStream.NextDatagram());
    EXPECT_EQ(first->GetSessionId(), TalkBackConnection());
    EXPECT_EQ(now(), lastPlayed());

    // The last session goes before the output and the clock are taken away from the controller.
    first.reset();
    AudioController::SetOutputForTesting(nullptr);
    AudioController::SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace vyra

namespace vyra {
namespace {

// Every image message of a noisy run, plain or enveloped with the widest
// cipher block, fits the message layer's first window at every size a
// viewer gets: the first key frame, the delta frames after it and those
// where the noise peaks.
TEST_F(MacConnectionTest, ImageMessagesOfNoisyContentFitTheFirstWindow) {
    struct ViewerSize {
        int width, height;
        bool reduced;
    };
    const ViewerSize sizes[] = {
        {1136, 640, false}, {568, 320, true}, {426, 320, true}, {212, 160, true}, {640, 480, false},
    };
    constexpr uint32_t window = ClientConnection::kWindowMax * ClientConnection::kChunkSize;
    constexpr int frames = 60;
    for (const ViewerSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        GateRecorder& session = NewSession();
        ASSERT_TRUE(AgreeKey(session, 2));
        // The bound for enveloped messages is only meaningful with the widest block, which pads
        // the most, so the test stops if type 2 no longer has it.
        ASSERT_EQ(16, session.GetCipher().BlockLength());
        // Seeded afresh with a fixed value for each size, so a failure comes back with the same
        // frames whichever sizes ran before.
        std::mt19937 random(11);
        uint32_t largestPlain = 0, largestEnveloped = 0;
        for (int t = 0; t < frames; ++t) {
            // All frames go through one session in order, which is what makes the first a key
            // frame and the later ones deltas.
            const ByteBuffer message = session.EncodeImage(
                test::NoisyFrame(size.width, size.height, t, random, 10.0), size.reduced);
            // A frame that produced no image data would pass the size limits below without testing
            // anything.
            ASSERT_GT(message.Length(), MacConnection::kImageHeaderLength);
            largestPlain = std::max(largestPlain, session.WireMessage(message, false).Length());
            largestEnveloped =
                std::max(largestEnveloped, session.WireMessage(message, true).Length());
        }
        EXPECT_LE(largestPlain, window);
        EXPECT_LE(largestEnveloped, window);
        // Shows that the envelope was really applied; if both calls returned the plain form, the
        // limit on the enveloped size would prove nothing.
        EXPECT_GT(largestEnveloped, largestPlain);
    }
}

}  // namespace
}  // namespace vyra
