// Datagram handling through the UDP socket on loopback, and the cost of one
// idle network-thread turn.
//
// - UdpReceiveDispatch: a sender pushes batches of 64 datagrams (sendmmsg)
//   and the socket's poll reads them and hands each to its manager; the
//   figure includes the sender's share.
// - UdpQueuedSend: datagrams queued by four owners and written by the
//   socket's flush to a receiver that drains them.
// - IdleTurn*: N idle sockets, polled one by one (one 1 ms Process per
//   socket), with one 1 ms wait over all of them, and with a zero time-out
//   (the CPU cost of gathering, one poll and dispatch).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/Host.h"
#include "net/Connection.h"
#include "net/ConnectionManager.h"
#include "net/MacSocket.h"
#include "net/PollSet.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBatch = 64;
constexpr size_t kDatagramSize = 200;

class CountingManager final : public vyra::ConnectionManager {
public:
    void OnReceive(const uint8_t* data, int length, vyra::USocket*,
                   vyra::NetAddress sender) override {
        ++count;
        bytes += static_cast<size_t>(length) + data[0] + (sender.GetPort() & 0);
    }
    long count = 0;
    size_t bytes = 0;
};

class Owner final : public vyra::Connection {
public:
    void EmptyHook() override {}
};

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

void UdpReceiveDispatch(benchmark::State& state) {
    CountingManager manager;
    vyra::MacSocket socket(&manager);
    if (socket.Bind(0, false) != 0) {
        state.SkipWithError("bind failed");
        return;
    }
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = Loopback(socket.GetLocalPort());
    std::vector<uint8_t> payload(kDatagramSize, 0x5a);
    std::vector<iovec> vectors(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        vectors[i] = {payload.data(), payload.size()};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = sizeof to;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    long expected = 0;
    for (auto _ : state) {
        const int sent = ::sendmmsg(sender, messages.data(), kBatch, 0);
        expected += sent > 0 ? sent : 0;
        while (manager.count < expected) socket.Process();
    }
    ::close(sender);
    state.SetItemsProcessed(manager.count);
    state.SetBytesProcessed(static_cast<int64_t>(manager.count) * kDatagramSize);
}
BENCHMARK(UdpReceiveDispatch)->UseRealTime();

void UdpQueuedSend(benchmark::State& state) {
    CountingManager unused;
    vyra::MacSocket socket(&unused);
    CountingManager received;
    vyra::MacSocket sink(&received);
    if (socket.Bind(0, false) != 0 || sink.Bind(0, false) != 0) {
        state.SkipWithError("bind failed");
        return;
    }
    const vyra::Host to(0, vyra::NetAddress(INADDR_LOOPBACK, sink.GetLocalPort()));
    std::vector<uint8_t> payload(kDatagramSize, 0x5a);
    Owner owners[4];
    long expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            socket.Send(&owners[i % 4], payload.data(), static_cast<int>(payload.size()), to);
        expected += kBatch;
        while (socket.IsSendPending()) socket.Process();
        while (received.count < expected) sink.Process();
    }
    state.SetItemsProcessed(expected);
}
BENCHMARK(UdpQueuedSend)->UseRealTime();

std::vector<std::unique_ptr<vyra::MacSocket>> IdleSockets(CountingManager& manager, int count) {
    std::vector<std::unique_ptr<vyra::MacSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<vyra::MacSocket>(&manager));
        sockets.back()->Bind(0, false);
    }
    return sockets;
}

void IdleTurnProcessEach(benchmark::State& state) {
    CountingManager manager;
    auto sockets = IdleSockets(manager, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (auto& socket : sockets) benchmark::DoNotOptimize(socket->Process());
    }
}
BENCHMARK(IdleTurnProcessEach)
    ->Arg(1)
    ->Arg(4)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void IdleTurnOneWait(benchmark::State& state, std::chrono::milliseconds timeout) {
    CountingManager manager;
    auto sockets = IdleSockets(manager, static_cast<int>(state.range(0)));
    vyra::PollSet set;
    std::vector<vyra::PollSet::Slot> slots(sockets.size());
    for (auto _ : state) {
        set.Clear();
        for (size_t i = 0; i < sockets.size(); ++i)
            slots[i] = set.Add(sockets[i]->GetDescriptor(), sockets[i]->PollEvents());
        benchmark::DoNotOptimize(set.Wait(timeout));
        for (size_t i = 0; i < sockets.size(); ++i)
            sockets[i]->HandlePollEvents(set.ReadyEvents(slots[i]));
    }
}
BENCHMARK_CAPTURE(IdleTurnOneWait, 1ms, 1ms)
    ->Arg(1)
    ->Arg(4)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(IdleTurnOneWait, 0ms, 0ms)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kNanosecond);

}  // namespace
