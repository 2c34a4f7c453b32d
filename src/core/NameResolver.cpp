#include "core/NameResolver.h"

#include <arpa/inet.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/TurnDeadline.h"

namespace vyra {

namespace {
constexpr auto kBusyRecheck = std::chrono::milliseconds(5);
}  // namespace

struct NameResolver::Shared {
    std::mutex mutex;
    bool busy = false;
    std::optional<NetAddress> result;
};

NetAddress NameResolver::ResolveWithSystem(const std::string& name, int port) {
    return NetAddress(name.c_str(), port);
}

NameResolver::NameResolver(ResolveFunction resolve)
    : m_resolve(std::move(resolve)), m_shared(std::make_shared<Shared>()) {}

// The worker holds its own reference to the shared state, so it may outlive
// this resolver.
NameResolver::~NameResolver() = default;

void NameResolver::Start(const std::string& name, int port) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->busy)
            return;
        m_shared->result.reset();
    }
    in_addr literal{};
    if (name.empty() || ::inet_pton(AF_INET, name.c_str(), &literal) == 1) {
        // Literals never reach the resolver, so this cannot block.
        std::lock_guard lock(m_shared->mutex);
        m_shared->result = name.empty() ? NetAddress() : NetAddress(name.c_str(), port);
        return;
    }
    std::lock_guard lock(m_shared->mutex);
    m_shared->busy = true;
    try {
        std::thread([shared = m_shared, resolve = m_resolve, name, port] {
            const NetAddress address = resolve(name, port);
            std::lock_guard lock(shared->mutex);
            shared->result = address;
            shared->busy = false;
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: report the name as unresolved for now; the
        // next ping tries again.
        m_shared->busy = false;
        m_shared->result = NetAddress();
    }
}

bool NameResolver::IsBusy() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->busy;
}

std::optional<NetAddress> NameResolver::Take() {
    std::lock_guard lock(m_shared->mutex);
    std::optional<NetAddress> result;
    result.swap(m_shared->result);
    // The worker cannot wake the network thread: its turns look again soon.
    if (m_shared->busy)
        TurnDeadline::Note(Clock::System().Monotonic() + kBusyRecheck);
    return result;
}

}  // namespace vyra
