// Resolves one host name (a rendezvous server, a camera URL's host) without
// blocking its caller: an IPv4 literal resolves at once, a name on a worker
// thread of its own whose result the camera's network thread takes on a
// later turn. A resolver outlived by
// its worker (a slow resolver at shutdown) just lets the result drop.
// Start and Take are for one thread (the network thread).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/NetAddress.h"

namespace vyra {

class NameResolver {
public:
    // How a name becomes an address on the worker; it may block, and it must
    // not refer to anything that can go before the worker ends.
    using ResolveFunction = std::function<NetAddress(const std::string& name, int port)>;
    // The system resolver (an empty address for a name that does not
    // resolve).
    static NetAddress ResolveWithSystem(const std::string& name, int port);

    explicit NameResolver(ResolveFunction resolve = ResolveWithSystem);
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // Starts resolving name with port; ignored while a resolution runs.
    void Start(const std::string& name, int port);
    bool IsBusy() const;
    // The finished resolution's address (empty when the name did not
    // resolve), once; nullopt while running or when nothing was started.
    std::optional<NetAddress> Take();

private:
    struct Shared;
    ResolveFunction m_resolve;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace vyra
