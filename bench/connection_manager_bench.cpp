// A camera's connection manager on its hot paths: routing one received
// datagram (a viewer's, to the last of 8 sessions; a server's keep-alive
// reply through the client's checks), and one idle turn of all 16 cameras'
// managers as their network threads would run them (CPU per turn; the wall
// time includes each manager's 1 ms poll wait).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchSettingsStore.h"
#include "core/CameraSettings.h"
#include "net/ClientConnection.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "net/ServerConnection.h"

namespace {

using namespace vyra;

constexpr uint32_t kLoopback = 0x7f000001;
constexpr int kSessions = 8;

// Takes the datagrams of its own viewer only, as a session does.
class CountingSession final : public ClientConnection {
public:
    using ClientConnection::ClientConnection;
    // Returning false leaves the datagram unclaimed, so that another session can be offered it;
    // true claims it.
    bool OnReceive(const Host& sender, const uint8_t*, uint32_t length, USocket*) override {
        if (!sender.GetPublicAddress().Equals(GetRemoteHost().GetPublicAddress()))
            return false;
        bytes += length;
        return true;
    }
    // The remaining callbacks are empty so that a session sends nothing and reacts to nothing,
    // which keeps session work out of the routing time.
    void SendConnectRequest(USocket*, const Host&, int) override {}
    void OnConnect(bool) override {}
    void OnAccept(bool) override {}
    void OnClosing(int) override {}
    void OnMessage(const ByteBuffer&) override {}
    void OnDatagram(const ByteBuffer&) override {}
    size_t bytes = 0;
};

// Gives the manager a CountingSession wherever it asks for a session. The benchmarks declare their
// BenchParts before the managers, so it is destroyed after them.
class BenchParts final : public NetworkParts {
public:
    std::unique_ptr<ClientConnection> CreateSession(USocket* socket, MacConnectionManager& manager,
                                                    int) override {
        return std::make_unique<CountingSession>(socket, &manager);
    }
};

// The store has to be installed first, so that the loads and saves below use the temporary folder.
// Repeated calls are cheap: a camera that already has a login is left alone, so a call with 16
// after one with 1 saves only cameras 1 to 15.
void InstallCameras(int count) {
    bench::InstallBenchSettingsStore();
    // Nobody listens here: pings go nowhere.
    setenv("VYRA_SERVER_HOST_1", "127.0.0.3", 1);
    setenv("VYRA_SERVER_HOST_2", "127.0.0.4", 1);
    for (int index = 0; index < count; ++index) {
        CameraSettings settings(index);
        if (settings.login.empty()) {
            settings.login = "bench@example.com";
            settings.password = "bench";
            settings.Save(index, "bench");
        }
    }
}

Host ViewerHost(int i) {
    return Host(255, NetAddress(kLoopback, 40000 + i), NetAddress(0x0a000001, 5000 + i));
}

void RouteViewerDatagram(benchmark::State& state) {
    InstallCameras(1);
    BenchParts parts;
    MacConnectionManager manager(0, parts);
    for (int i = 0; i < kSessions; ++i) manager.Accept(ViewerHost(i), Host(), {}, ByteBuffer());
    const Host last = ViewerHost(kSessions - 1);
    // The datagram is built as 20 bytes of account hash, the viewer's private address, then filler
    // up to 200 bytes. Each resize comes before the write that needs the room, because Write
    // stores through a raw pointer; growing the vector leaves the bytes already set unchanged.
    std::vector<uint8_t> datagram(manager.GetAccountHash().Data(),
                                  manager.GetAccountHash().Data() + 20);
    datagram.resize(20 + NetAddress::kWireSize);
    last.GetPrivateAddress().Write(datagram.data() + 20);
    datagram.resize(200, 0x5a);
    for (auto _ : state) {
        manager.OnReceive(datagram.data(), static_cast<int>(datagram.size()),
                          manager.GetMainSocket(), last.GetPublicAddress());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RouteViewerDatagram);

void RouteServerKeepAlive(benchmark::State& state) {
    InstallCameras(1);
    BenchParts parts;
    MacConnectionManager manager(0, parts);
    const ServerId& run = manager.GetServerConnection()->GetRunId();
    std::vector<uint8_t> datagram(manager.GetAccountHash().Data(),
                                  manager.GetAccountHash().Data() + 20);
    datagram.insert(datagram.end(), run.begin(), run.end());
    datagram.push_back(2);  // keep-alive, with the camera's unchanged host
    datagram.resize(datagram.size() + Host::kWireSize);
    // Offset 41 is 20 bytes of hash, 20 of run id and the one type byte, so it has to change if
    // any of these changes size.
    manager.GetLocalHost().Write(datagram.data() + 41);
    const NetAddress server(0x7f000003, 13613);
    for (auto _ : state) {
        manager.OnReceive(datagram.data(), static_cast<int>(datagram.size()),
                          manager.GetMainSocket(), server);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RouteServerKeepAlive);

void IdleTurnOf16Managers(benchmark::State& state) {
    InstallCameras(16);
    BenchParts parts;
    std::vector<std::unique_ptr<MacConnectionManager>> managers;
    for (int index = 0; index < 16; ++index) managers.push_back(parts.CreateManager(index));
    // Past the first turn's pings.
    for (auto& manager : managers) manager->Tick();
    for (auto _ : state) {
        for (auto& manager : managers) benchmark::DoNotOptimize(manager->Tick());
    }
    // One item is one manager's turn, while the reported time is for a whole round of 16. With a 1
    // ms wait in each, a round takes about 16 ms of wall time.
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(IdleTurnOf16Managers)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stands outside the unnamed namespace because it defines the program's main, which runs the
// benchmarks registered by the BENCHMARK macros in the source files linked together.
BENCHMARK_MAIN();
