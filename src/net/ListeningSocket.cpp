#include "net/ListeningSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "core/AppSettings.h"
#include "core/CameraStatusBridge.h"
#include "core/ConstantTimeEqual.h"
#include "core/Log.h"
#include "core/SecureRandom.h"
#include "core/TimeHelpers.h"
#include "core/TurnDeadline.h"
#include "media/CameraStatusTable.h"
#include "media/CameraWakeup.h"
#include "net/AutoConfigRouter.h"
#include "net/PollSet.h"
#include "net/RouterMapper.h"
#include "net/RouterWorker.h"

namespace vyra {

namespace {

// A test's router function as the mapper of a search's TCP ports.
class FunctionRouter final : public RouterMapper {
public:
    explicit FunctionRouter(ListeningSocket::TcpRouter router) : m_router(std::move(router)) {}
    int AddUDPPortRoute(int) override { return kNoRouter; }
    int AddTCPPortRoute(int port) override { return m_router(port); }

private:
    ListeningSocket::TcpRouter m_router;
};

}  // namespace

ListeningSocket::Options ListeningSocket::OptionsFromSettings() {
    Options options;
    options.autoConfigRouter = AppSettings::GetPublicProxyAutoConfigRouter();
    const int port = AppSettings::GetPublicProxyPort();
    // A stored port of 0 means that none was configured, so the default takes its place.
    options.port = port == 0 ? AppSettings::kDefaultPublicProxyPort : port;
    return options;
}

ListeningSocket::ListeningSocket(Clock& clock) : ListeningSocket(OptionsFromSettings(), clock) {}

ListeningSocket::ListeningSocket(const Options& options, Clock& clock)
    : TSocket(clock), m_clock(clock), m_options(options) {
    // Without a secret key anyone could use the relay: stay closed.
    if (!FillSecureRandom(std::span<uint8_t>(m_key))) {
        LogMessage("ListeningSocket: no random key, relay closed", 4);
        return;
    }
    if (m_options.autoConfigRouter) {
        m_router = MakeRouterWorker();
        m_routerJob = RouterJob::kSearch;
        AskNextRouterPort();
    } else {
        OpenOnPort(m_options.port);
    }
}

ListeningSocket::~ListeningSocket() {
    // Waits for a router request under way.
    m_router.reset();
    m_pairs.clear();
    m_accepted.clear();
    m_dropped.clear();
    Close();
}

std::unique_ptr<RouterWorker> ListeningSocket::MakeRouterWorker() const {
    RouterWorker::MakeMapper makeMapper;
    if (m_options.router)
        makeMapper = [router = m_options.router] {
            return std::make_unique<FunctionRouter>(router);
        };
    else
        makeMapper = [&clock = m_clock] { return std::make_unique<AutoConfigRouter>(clock); };
    // The relay is camera 0's, so an answer wakes camera 0's turn.
    std::function<void()> onAnswer = m_options.onRouterAnswer;
    if (!onAnswer)
        onAnswer = [] { CameraWakeup::Wake(0); };
    return std::make_unique<RouterWorker>(std::move(makeMapper), std::move(onAnswer),
                                          RouterWorker::Protocol::kTcp);
}

void ListeningSocket::AskNextRouterPort() {
    for (; m_nextRouterPort <= kRouterPortLast; ++m_nextRouterPort) {
        if (Create(m_nextRouterPort) != 0)
            continue;
        m_port = m_nextRouterPort++;
        m_router->Ask(m_port);
        return;
    }
    EndRouterJob();
}

void ListeningSocket::TickRouter() {
    if (!m_router)
        return;
    const std::optional<int> result = m_router->Take();
    if (!result)
        return;
    if (m_routerJob == RouterJob::kRenewal) {
        // A renewal's result changes nothing here.
        EndRouterJob();
        return;
    }
    if (*result == RouterMapper::kMapped) {
        if (Listen() == 0)
            m_mappedAt = m_clock.Monotonic();
        else
            Close();
        EndRouterJob();
        return;
    }
    Close();
    if (*result == RouterMapper::kDoubleNat || *result == RouterMapper::kNoRouter) {
        EndRouterJob();
        return;
    }
    AskNextRouterPort();
}

void ListeningSocket::EndRouterJob() {
    m_router.reset();
    m_routerJob = RouterJob::kNone;
}

void ListeningSocket::RenewRouterMapping(Clock::MonoTime now) {
    if (!m_mappedAt || m_routerJob != RouterJob::kNone ||
        !TurnDeadline::WholeSecondsReached(now, *m_mappedAt, kRenewalSeconds + 1))
        return;
    m_mappedAt = now;
    m_router = MakeRouterWorker();
    m_routerJob = RouterJob::kRenewal;
    m_router->Ask(m_port);
}

void ListeningSocket::OpenOnPort(int port) {
    m_port = port;
    char text[64];
    if (Create(port) != 0) {
        std::snprintf(text, sizeof text, "ERROR binding to port %d", port);
    } else {
        // Port 0 (tests): the one the system picked.
        m_port = port = GetLocalPort();
        if (Listen() != 0) {
            Close();
            std::snprintf(text, sizeof text, "ERROR listening on port %d", port);
        } else {
            std::snprintf(text, sizeof text, "Listening on port %d", port);
        }
    }
    CameraStatusTable::SetPublicProxyStatus(text);
    CameraStatusBridge::PostPublicProxyStatus();
}

bool ListeningSocket::CheckProxyKey(const ByteBuffer& key) const {
    // The lengths are compared first because the constant-time compare reads m_key.size() bytes
    // from both sides.
    if (key.Length() != m_key.size() ||
        !ConstantTimeEqual(key.Data(), m_key.data(), m_key.size())) {
        LogMessage("ListeningSocket: proxy key does not match", 5);
        return false;
    }
    return true;
}

void ListeningSocket::OnAccept() {
    auto socket = std::make_unique<ProxySocket>(this, m_clock);
    if (!Accept(socket.get())) {
        LogMessage("error accepting incoming connection", 5);
        return;
    }
    AddIncomingConnection(std::move(socket));
}

void ListeningSocket::AddIncomingConnection(std::unique_ptr<ProxySocket> socket) {
    LogMessageFormat(5, "Received incoming connection from %s",
                     socket->GetPeerAddress().ToString().c_str());
    // While a pair is open nobody can be matched, so a newcomer is closed at once and deleted when
    // the pointer goes out of scope.
    if (!m_pairs.empty() || m_accepted.size() >= kMaxWaiting) {
        socket->Close();
        return;
    }
    // This can run inside Tick's slot loop. Shifting the vector moves only the owning pointers, so
    // the socket addresses held in the slots stay valid.
    m_accepted.insert(m_accepted.begin(), std::move(socket));
}

void ListeningSocket::OnProxyToken(ProxySocket* socket) {
    LogMessage("ListeningSocket: proxy token received", 5);
    if (m_accepted.empty() || !m_pairs.empty())
        return;
    const ByteBuffer& token = socket->GetToken();
    auto self = m_accepted.end();
    auto other = m_accepted.end();
    // A single pass finds both the caller's own entry and the first other valid socket with an
    // equal token. Newest come first, so the newest match wins. The length test keeps sockets
    // without a token from matching each other.
    for (auto it = m_accepted.begin(); it != m_accepted.end(); ++it) {
        ProxySocket* candidate = it->get();
        if (candidate == socket) {
            self = it;
        } else if (other == m_accepted.end() && candidate->IsValid() &&
                   candidate->GetToken().Length() == token.Length() && token.Length() > 0 &&
                   ConstantTimeEqual(candidate->GetToken().Data(), token.Data(), token.Length())) {
            other = it;
        }
        if (self != m_accepted.end() && other != m_accepted.end())
            break;
    }
    if (self == m_accepted.end() || other == m_accepted.end() || !socket->IsValid())
        return;
    // Moving out leaves two null entries in m_accepted, which the clean-up loop below has to skip.
    std::unique_ptr<ProxySocket> first = std::move(*self);
    std::unique_ptr<ProxySocket> second = std::move(*other);
    m_pairs.push_back(
        std::make_unique<ProxyRelayPair>(this, std::move(first), std::move(second), m_clock));
    LogMessageFormat(5, "Added new proxy connection - %u in vector",
                     static_cast<unsigned>(m_pairs.size()));
    // One pair at a time: everyone else waiting goes.
    for (auto& rest : m_accepted) {
        if (!rest)
            continue;
        rest->Close();
        m_dropped.push_back(std::move(rest));
    }
    m_accepted.clear();
}

void ListeningSocket::AddWaitDescriptors(PollSet& set) const {
    auto add = [&set](const TSocket* socket) {
        if (socket != nullptr && socket->GetDescriptor() != -1)
            set.Add(socket->GetDescriptor(), socket->PollEvents());
    };
    // While the router is asked, the port is bound but not yet listening.
    if (!IsFindingPort())
        add(this);
    for (const auto& socket : m_accepted) add(socket.get());
    for (const auto& pair : m_pairs) {
        add(pair->First());
        add(pair->Second());
    }
}

int ListeningSocket::Tick() {
    TickRouter();
    // One wait over every socket, then each handles its own events in the
    // order listener, waiting sockets, pairs. Sockets dropped meanwhile stay
    // alive in m_dropped until the turn ends.
    PollSet set;
    std::vector<std::pair<TSocket*, PollSet::Slot>> slots;
    auto add = [&](TSocket* socket) {
        if (socket != nullptr && socket->PreparePoll())
            slots.emplace_back(socket, set.Add(socket->GetDescriptor(), socket->PollEvents()));
    };
    if (!IsFindingPort())
        add(this);
    for (auto& socket : m_accepted) add(socket.get());
    for (auto& pair : m_pairs) {
        add(pair->First());
        add(pair->Second());
    }
    int active = 0;
    if (!slots.empty() && set.Wait(std::chrono::milliseconds(0)) > 0) {
        for (auto& [socket, slot] : slots) {
            const short revents = set.ReadyEvents(slot);
            if (revents != 0 && socket->HandlePollEvents(revents) != 0)
                active = 1;
        }
    }

    for (auto& pair : m_pairs) {
        if (pair->Tick() > 0)
            active = 1;
    }
    for (auto it = m_pairs.begin(); it != m_pairs.end();) {
        if ((*it)->IsOpen()) {
            ++it;
            continue;
        }
        it = m_pairs.erase(it);
        LogMessageFormat(5, "Removed closed proxy connection - %u remaining",
                         static_cast<unsigned>(m_pairs.size()));
        active = 1;
    }

    const Clock::MonoTime now = m_clock.Monotonic();
    for (auto it = m_accepted.begin(); it != m_accepted.end();) {
        ProxySocket* socket = it->get();
        const bool timedOut =
            TurnDeadline::WholeSecondsReached(now, socket->GetAcceptedAt(), kWaitSeconds + 1);
        if (socket->IsValid() && !timedOut) {
            ++it;
            continue;
        }
        const std::string peer = socket->GetPeerAddress().ToString();
        it = m_accepted.erase(it);
        if (timedOut)
            LogMessageFormat(5, "Removed timed out raw proxy socket from %s - %lu remaining",
                             peer.c_str(), static_cast<unsigned long>(m_accepted.size()));
    }
    m_dropped.clear();

    RenewRouterMapping(now);
    return active;
}

}  // namespace vyra
