// The public TCP relay: it listens on one port (13000 or the configured
// one, or the first of 13000..13100 the router maps), accepts connections,
// checks each one's hello against its random 20-byte key and pairs the two
// that present the same token, then forwards their frames to each other.
// It serves one pair at a time: connections beyond it are refused, at most
// 64 may wait unpaired, and one that does not pair within about 10 s is
// dropped. A router mapping is renewed after 3590 s.
//
// Camera 0's connection manager owns it and ticks it once per turn on its
// network thread; no lock. The router is asked on a RouterWorker, so no
// turn waits for it: the search goes on from turn to turn and the relay
// listens once a port is mapped. The status text goes through the
// live-state table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/ByteBuffer.h"
#include "net/ProxyRelayPair.h"
#include "net/ProxySocket.h"
#include "net/RelayListener.h"
#include "net/TSocket.h"
#include "platform/Clock.h"

namespace vyra {

class RouterWorker;

class ListeningSocket final : public TSocket, public RelayListener {
public:
    static constexpr int kRouterPortFirst = 13000;
    static constexpr int kRouterPortLast = 13100;
    static constexpr size_t kMaxWaiting = 64;
    static constexpr int kWaitSeconds = 10;
    static constexpr int kRenewalSeconds = 3590;

    // Maps a TCP port on the router; an AutoConfigRouter result code. Runs
    // on the router worker.
    using TcpRouter = std::function<int(int port)>;

    struct Options {
        bool autoConfigRouter = true;
        int port = 13000;  // without the router: the port to listen on
        TcpRouter router;  // empty: one AutoConfigRouter per search or renewal
        // Runs on the router worker when an answer is ready for a turn to
        // take: wakes camera 0's network thread unless set.
        std::function<void()> onRouterAnswer;
    };

    // Options from the settings ("PublicProxyAutoConfigRouter",
    // "PublicProxyPort").
    static Options OptionsFromSettings();

    explicit ListeningSocket(Clock& clock = Clock::System());
    ListeningSocket(const Options& options, Clock& clock);
    ~ListeningSocket() override;

    int Tick() override;
    void AddWaitDescriptors(PollSet& set) const override;
    bool IsListening() const override { return TSocket::IsListening(); }
    uint16_t GetPort() const override { return static_cast<uint16_t>(m_port); }
    int GetPairCount() const override { return static_cast<int>(m_pairs.size()); }
    std::array<uint8_t, 20> GetKey() const override { return m_key; }

    size_t GetWaitingCount() const { return m_accepted.size(); }
    std::optional<Clock::MonoTime> GetMappedAt() const { return m_mappedAt; }
    // A router port search is under way (the relay does not listen yet).
    bool IsFindingPort() const { return m_routerJob == RouterJob::kSearch; }

    // The hello's key against ours, in constant time; never logged.
    bool CheckProxyKey(const ByteBuffer& key) const;
    // socket has just presented its token: pair it with a waiting socket
    // that presented the same one.
    void OnProxyToken(ProxySocket* socket);
    // Takes a new connection: refused while a pair exists or too many wait.
    void AddIncomingConnection(std::unique_ptr<ProxySocket> socket);

protected:
    void OnAccept() override;
    void OnConnect(int) override {}
    void OnFrameHeader() override {}
    void OnFrameBody() override {}

private:
    enum class RouterJob { kNone, kSearch, kRenewal };

    void OpenOnPort(int port);
    // One worker, and so one router, per search or renewal.
    std::unique_ptr<RouterWorker> MakeRouterWorker() const;
    // Binds the next free port of the search range and asks the router for
    // it; ends the search when none is left.
    void AskNextRouterPort();
    // Takes up the router's answer, if one came.
    void TickRouter();
    void EndRouterJob();
    void RenewRouterMapping(Clock::MonoTime now);

    Clock& m_clock;
    Options m_options;
    int m_port = 0;
    std::vector<std::unique_ptr<ProxySocket>> m_accepted;  // newest first
    std::vector<std::unique_ptr<ProxyRelayPair>> m_pairs;
    // Sockets dropped during a turn, deleted at its end: the turn may still
    // hold their poll slots.
    std::vector<std::unique_ptr<ProxySocket>> m_dropped;
    std::array<uint8_t, 20> m_key{};
    std::optional<Clock::MonoTime> m_mappedAt;
    std::unique_ptr<RouterWorker> m_router;
    RouterJob m_routerJob = RouterJob::kNone;
    int m_nextRouterPort = kRouterPortFirst;
};

}  // namespace vyra
