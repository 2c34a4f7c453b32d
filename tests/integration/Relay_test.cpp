// The public relay listener with the system's own relay clients on
// 127.0.0.1: a source-side and a viewer-side ClientProxySocket pair through
// it by token and exchange messages and datagrams; a client with a wrong key
// and a late third client are turned away; one leg ending ends the other.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/ProxyEntry.h"
#include "net/ClientProxySocket.h"
#include "net/ListeningSocket.h"
#include "net/RelayOwner.h"
#include "platform/Clock.h"

namespace vyra {
namespace {

// The octets 127, 0, 0 and 1 with the first in the highest byte: 0x7f is 127.
constexpr uint32_t kLoopback = 0x7f000001;

struct RecordingOwner final : RelayOwner {
    int accepts = 0;
    std::vector<std::string> messages;
    std::vector<std::string> datagrams;
    int closings = 0;
    // Counts successful accepts alone, so a client that was turned away stays at 0.
    void OnAccept(bool ok) override { accepts += ok ? 1 : 0; }
    void OnMessage(const ByteBuffer& message) override {
        // Built from pointer and length, because payloads may contain zero bytes.
        messages.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Length());
    }
    void OnDatagram(const ByteBuffer& payload) override {
        datagrams.emplace_back(reinterpret_cast<const char*>(payload.Data()), payload.Length());
    }
    void OnClosing(int) override { ++closings; }
};

ByteBuffer Text(const std::string& text) {
    return ByteBuffer(text.data(), static_cast<unsigned>(text.size()));
}

class RelayTest : public ::testing::Test {
protected:
    RelayTest() {
        ListeningSocket::Options options;
        options.autoConfigRouter = false;
        // Port 0 lets the system pick a free port, so parallel runs do not collide; Entry asks the
        // relay for the real one.
        options.port = 0;
        m_relay = std::make_unique<ListeningSocket>(options, Clock::System());
    }

    ProxyEntry Entry(std::array<uint8_t, 20> key) const {
        // The key comes from the caller instead of the relay, so that a test can present a wrong
        // one.
        return ProxyEntry(NetAddress(kLoopback, m_relay->GetPort()), true,
                          ByteBuffer(key.data(), 20));
    }
    void Start(ClientProxySocket& client, RecordingOwner& owner, std::array<uint8_t, 20> key,
               const std::string& token) {
        // The owner is set before Create and Connect, so no callback can come before there is
        // someone to record it.
        client.SetOwner(&owner);
        ASSERT_EQ(client.Create(0), 0);
        client.Connect(Entry(key), Text(token));
    }
    // Turns of the relay and the clients (real time) until done or the turns
    // run out.
    bool Run(const std::vector<ClientProxySocket*>& clients, const std::function<bool()>& done) {
        // The limit is a number of turns, not a time. Relay and clients move only when called
        // here, so a client missing from the list stands still during the run.
        for (int turn = 0; turn < 5000; ++turn) {
            if (done())
                return true;
            m_relay->Tick();
            for (ClientProxySocket* client : clients) client->Process();
        }
        // Looks once more, because the last turn may have met the condition.
        return done();
    }

    std::unique_ptr<ListeningSocket> m_relay;
};

TEST_F(RelayTest, SystemClientsPairAndExchangeByteForByte) {
    ASSERT_TRUE(m_relay->IsListening());
    ClientProxySocket source, viewer, intruder, late;
    RecordingOwner sourceOwner, viewerOwner, intruderOwner, lateOwner;
    Start(source, sourceOwner, m_relay->GetKey(), "session-token-7");
    std::array<uint8_t, 20> wrong = m_relay->GetKey();
    // One flipped bit makes the key wrong. The token is the right one, so the key alone can be the
    // cause of the refusal.
    wrong[0] ^= 0x80;
    Start(intruder, intruderOwner, wrong, "session-token-7");
    ASSERT_TRUE(Run({&source, &intruder}, [&] { return !intruder.IsValid(); }))
        << "the wrong key was not turned away";
    // The waiting source must survive the refusal, and the intruder must not have been paired with
    // it.
    EXPECT_TRUE(source.IsValid());
    EXPECT_EQ(m_relay->GetPairCount(), 0);

    Start(viewer, viewerOwner, m_relay->GetKey(), "session-token-7");
    ASSERT_TRUE(
        Run({&source, &viewer}, [&] { return source.IsConnected() && viewer.IsConnected(); }));
    EXPECT_EQ(sourceOwner.accepts, 1);
    EXPECT_EQ(viewerOwner.accepts, 1);
    EXPECT_EQ(intruderOwner.accepts, 0);
    EXPECT_EQ(m_relay->GetPairCount(), 1);

    // The explicit length keeps the zero in the second byte, where a C string would end. The 20
    // bytes are 4 leading ones, 15 characters of text and the literal's closing zero.
    const std::string message("\x73\x00\x01\xff message across", 20);
    source.SendMessage(Text(message));
    viewer.SendDatagram(Text("datagram one"));
    viewer.SendDatagram(Text("datagram two"));
    // Datagrams may arrive re-batched: their payloads back to back.
    auto datagramBytes = [&] {
        std::string all;
        for (const std::string& payload : sourceOwner.datagrams) all += payload;
        return all;
    };
    ASSERT_TRUE(Run({&source, &viewer}, [&] {
        // Waits for bytes, not callbacks: two payloads of 12 bytes make 24, however they are
        // batched.
        return viewerOwner.messages.size() == 1 && datagramBytes().size() >= 24;
    }));
    EXPECT_EQ(viewerOwner.messages[0], message);
    EXPECT_EQ(datagramBytes(), "datagram onedatagram two");

    // Key and token are both right this time, so the refusal can only come from the pair being
    // full. The count below shows that the existing pair is left alone.
    Start(late, lateOwner, m_relay->GetKey(), "session-token-7");
    ASSERT_TRUE(Run({&source, &viewer, &late}, [&] { return !late.IsValid(); }))
        << "a third client was not refused";
    EXPECT_EQ(lateOwner.accepts, 0);
    EXPECT_EQ(m_relay->GetPairCount(), 1);

    viewer.Close();
    // The viewer is closed and no longer processed, so the source can learn of the end only
    // through the relay.
    ASSERT_TRUE(Run({&source}, [&] { return !source.IsValid(); })) << "the other leg stayed";
    EXPECT_EQ(sourceOwner.closings, 1);
    EXPECT_EQ(m_relay->GetPairCount(), 0);
}

}  // namespace
}  // namespace vyra
