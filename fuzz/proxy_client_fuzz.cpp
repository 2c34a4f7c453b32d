// The relay client's receive path on arbitrary streams from the relay, cut
// into chunks whose sizes come from the input. Checks that the owner hears a
// consistent story: the pairing at most once, only non-empty bodies within
// their caps, the end of the relay only after the pairing and only when the
// session has no other path, nothing after a close, and the same calls
// however the stream is cut.
//
// Input: byte 0 = settings: bits 0-3 n (chunk-size bytes that follow, each a
// chunk length of 1..256), bit 4 the session's UDP is up, bit 5 a delayed
// close is pending, bit 6 the owner closes the relay from its first message
// callback. The rest is the stream, fed in those lengths in turn (one chunk
// of everything when n is 0).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/ClientProxySocket.h"
#include "net/FrameHeader5.h"
#include "net/RelayOwner.h"
#include "platform/ManualClock.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Call {
    int kind;  // 0 accept, 1 message, 2 datagram, 3 closing
    uint32_t length;
    int value;
    bool operator==(const Call&) const = default;
};

struct Settings {
    bool udpUp;
    bool closeLater;
    bool closeOnMessage;
};

// Records what the socket reports and notices every close, including the
// owner's own.
class FuzzSocket final : public vyra::ClientProxySocket {
public:
    explicit FuzzSocket(vyra::Clock& clock) : ClientProxySocket(clock) {}
    bool closed = false;

protected:
    void OnClose(int reason) override {
        Check(reason == kCloseReceiveError);
        Check(!closed);
        // The owner may still be told (OnClosing) from inside the close.
        ClientProxySocket::OnClose(reason);
        closed = true;
        Check(!IsConnected() && !IsReading());
    }
};

class FuzzOwner final : public vyra::RelayOwner {
public:
    FuzzOwner(FuzzSocket& socket, const Settings& settings)
        : m_socket(socket), m_settings(settings) {}
    std::vector<Call> calls;

    void OnAccept(bool ok) override {
        Check(ok);
        Check(!Accepted());
        Check(m_socket.IsConnected());
        Add({0, 0, 1});
    }
    void OnMessage(const vyra::ByteBuffer& message) override {
        CheckBody(message, vyra::FrameHeader5::kMaxMessageBody);
        Add({1, message.Length(), 0});
        if (m_settings.closeOnMessage && !m_socket.closed) {
            m_socket.Close();
            m_socket.closed = true;
        }
    }
    void OnDatagram(const vyra::ByteBuffer& payload) override {
        CheckBody(payload, vyra::FrameHeader5::kMaxDatagramsBody);
        Add({2, payload.Length(), 0});
    }
    void OnClosing(int reason) override {
        Check(Accepted());
        Check(!m_settings.udpUp && !m_settings.closeLater);
        Check(reason == vyra::TSocket::kCloseReceiveError);
        Add({3, 0, reason});
    }

private:
    bool Accepted() const {
        return std::any_of(calls.begin(), calls.end(), [](const Call& c) { return c.kind == 0; });
    }
    void CheckBody(const vyra::ByteBuffer& body, uint32_t cap) {
        Check(body.Length() > 0 && body.Length() <= cap && body.Data() != nullptr);
    }
    void Add(const Call& call) {
        Check(!m_socket.closed);
        Check(calls.empty() || calls.back().kind != 3);
        calls.push_back(call);
    }

    FuzzSocket& m_socket;
    const Settings& m_settings;
};

// Feeds the stream in the given chunk sizes until it ends or the socket
// closes; returns the owner's calls.
std::vector<Call> Run(const Settings& settings, const uint8_t* stream, size_t length,
                      const std::vector<size_t>& sizes) {
    vyra::ManualClock clock;
    FuzzSocket socket(clock);
    FuzzOwner owner(socket, settings);
    socket.SetOwner(&owner);
    socket.SetUdpConnected(settings.udpUp);
    if (settings.closeLater)
        socket.CloseLater();

    size_t offset = 0;
    size_t next = 0;
    while (offset < length && !socket.closed) {
        const size_t chunk =
            sizes.empty() ? length : std::min(sizes[next++ % sizes.size()], length - offset);
        socket.Feed(stream + offset, chunk);
        offset += chunk;
    }

    // A pending delayed close still comes due, and tells nobody; without one
    // a poll of a socket without a descriptor changes nothing.
    const size_t before = owner.calls.size();
    const bool connected = socket.IsConnected();
    Check(socket.IsClosingLater() == (settings.closeLater && !socket.closed));
    clock.Advance(std::chrono::seconds(vyra::ClientProxySocket::kCloseLaterSeconds));
    Check(socket.Process() == -1);
    Check(!socket.IsClosingLater());
    Check(socket.IsConnected() == (connected && !settings.closeLater));
    Check(owner.calls.size() == before);
    return owner.calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const Settings settings{(data[0] & 0x10) != 0, (data[0] & 0x20) != 0, (data[0] & 0x40) != 0};
    const size_t sizeCount = std::min<size_t>(data[0] % 16, size - 1);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < sizeCount; ++i) sizes.push_back(static_cast<size_t>(data[1 + i]) + 1);
    const uint8_t* stream = data + 1 + sizeCount;
    const size_t length = size - 1 - sizeCount;

    const std::vector<Call> whole = Run(settings, stream, length, {});
    const std::vector<Call> cut = Run(settings, stream, length, sizes);
    Check(cut == whole);
    return 0;
}
