// The relay listener's frame handling on arbitrary streams from two accepted
// connections (socket pairs, so the legs are real open sockets). Checks that
// at most one pair forms, only of these two legs and only when both
// presented the listener's key, and that the turn afterwards cleans up
// without fault.
//
// Input: byte 0 = settings: bit 0 the first leg starts with a valid hello,
// bit 1 the second does (token "t"). Then chunks: a byte whose bit 7 picks
// the leg and whose low 7 bits are a length, followed by that many stream
// bytes for the leg.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/ListeningSocket.h"
#include "net/ProxyRelayPair.h"
#include "net/ProxySocket.h"
#include "platform/ManualClock.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::vector<uint8_t> Hello(const std::array<uint8_t, 20>& key) {
    std::vector<uint8_t> hello = {0, 0, 0, 0, 21};
    hello.insert(hello.end(), key.begin(), key.end());
    hello.push_back('t');
    return hello;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vyra;
    if (size == 0)
        return 0;
    ManualClock clock;
    ListeningSocket::Options options;
    options.autoConfigRouter = false;
    options.port = 0;
    ListeningSocket relay(options, clock);

    ProxySocket* legs[2] = {};
    int peers[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return 0;
        peers[i] = fds[1];
        auto leg = std::make_unique<ProxySocket>(&relay, clock);
        leg->Attach(fds[0], sockaddr_in{});
        legs[i] = leg.get();
        relay.AddIncomingConnection(std::move(leg));
    }
    bool validHello[2] = {(data[0] & 1) != 0, (data[0] & 2) != 0};
    for (int i = 0; i < 2; ++i) {
        if (validHello[i]) {
            const std::vector<uint8_t> hello = Hello(relay.GetKey());
            legs[i]->Feed(hello.data(), hello.size());
        }
    }
    size_t offset = 1;
    while (offset < size) {
        const int leg = data[offset] >> 7;
        const size_t length = std::min<size_t>(data[offset] & 0x7f, size - offset - 1);
        ++offset;
        legs[leg]->Feed(data + offset, length);
        offset += length;
        Check(relay.GetPairCount() <= 1);
    }
    if (relay.GetPairCount() == 1) {
        Check(legs[0]->GetPair() != nullptr && legs[0]->GetPair() == legs[1]->GetPair());
    } else {
        Check(legs[0]->GetPair() == nullptr && legs[1]->GetPair() == nullptr);
    }
    if (validHello[0] && validHello[1])
        Check(relay.GetPairCount() == 1);
    relay.Tick();
    for (int fd : peers) ::close(fd);
    return 0;
}
