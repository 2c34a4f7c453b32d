// Reliable messages between two in-process endpoints over a simulated link
// with a 1 ms delay, at 0, 1, 5 and 10 % loss per datagram: each iteration
// sends one 16 KiB message from the source and turns both sides until the
// viewer has it whole. The time per iteration is the mean message latency;
// bytes_per_second is the goodput. Beside it, the same message over TCP on
// loopback (no loss), written and read back in full.
//
// The receiver asks for lost chunks again only after 1 s without news, so
// any loss in a message costs about a second: the figures show the protocol,
// not the machine.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "support/ReliablePair.h"

namespace {

using namespace vyra;

constexpr uint32_t kMessageSize = 16 * 1024;

void ReliableMessageOverLossyLink(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    test::ReliablePair pair(Clock::System(), std::chrono::milliseconds(1), loss, 7);
    pair.Start();
    while (!pair.source.Session().IsConnected() || !pair.viewer.Session().IsConnected()) {
        pair.Turn();
        if (!pair.source.Session().acceptResults.empty() && !pair.source.Session().IsConnected())
            break;  // the handshake itself was lost for good
    }
    if (!pair.source.Session().IsConnected()) {
        state.SkipWithError("handshake failed");
        return;
    }
    const ByteBuffer message(kMessageSize);
    for (auto _ : state) {
        const size_t before = pair.viewer.Session().messages.size();
        pair.source.Session().SendMessage(message);
        while (pair.viewer.Session().messages.size() == before && !pair.source.Session().IsClosed())
            pair.Turn();
        pair.viewer.Session().messages.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageSize);
    state.counters["loss_pct"] = static_cast<double>(state.range(0));
    state.counters["datagrams_lost"] = static_cast<double>(pair.link.dropped);
}
BENCHMARK(ReliableMessageOverLossyLink)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReliableMessageOverLossyLink)
    ->Arg(1)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReliableMessageOverLossyLink)
    ->Arg(5)
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReliableMessageOverLossyLink)
    ->Arg(10)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void MessageOverLoopbackTcp(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int reader = ::accept(listener, nullptr, nullptr);
    const int on = 1;
    ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<char> out(kMessageSize, 'x');
    std::vector<char> in(kMessageSize);
    for (auto _ : state) {
        size_t sent = 0;
        size_t received = 0;
        while (received < kMessageSize) {
            if (sent < kMessageSize) {
                const ssize_t n = ::send(writer, out.data() + sent, kMessageSize - sent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += static_cast<size_t>(n);
            }
            const ssize_t n =
                ::recv(reader, in.data() + received, kMessageSize - received, MSG_DONTWAIT);
            if (n > 0)
                received += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageSize);
    ::close(reader);
    ::close(writer);
    ::close(listener);
}
BENCHMARK(MessageOverLoopbackTcp)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
