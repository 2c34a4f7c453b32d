// The one instance of a service that the program's front door built and
// installed, for the places that reach it by name (a class's shared
// manager). Reaching it before it is installed is a programming error: the
// process aborts with a message naming the service.
// Safe from any thread; Install runs on the front door's (main) thread.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vyra {

template <class Service>
class InstalledInstance {
public:
    // nullptr uninstalls.
    static void Install(Service* service) { s_service.store(service); }

    static bool IsInstalled() { return s_service.load() != nullptr; }

    static Service& Get(const char* what) {
        Service* service = s_service.load();
        if (service == nullptr) {
            std::fprintf(stderr, "VyraSource: no %s is installed\n", what);
            std::abort();
        }
        return *service;
    }

private:
    static inline std::atomic<Service*> s_service{nullptr};
};

}  // namespace vyra
