#include "core/HostName.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace vyra {
namespace {

std::mutex g_providerMutex;
std::function<std::string()> g_provider;

}  // namespace

std::string CurrentHostName() {
    {
        std::lock_guard lock(g_providerMutex);
        if (g_provider)
            return g_provider();
    }
    char name[1024] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

void SetHostNameProviderForTesting(std::function<std::string()> provider) {
    std::lock_guard lock(g_providerMutex);
    g_provider = std::move(provider);
}

std::string DescriptionFromHostName(const std::string& hostName) {
    static constexpr std::string_view kLocal = ".local";
    std::string name = hostName;
    const size_t at = name.find(kLocal);
    if (at != std::string::npos && at + kLocal.size() == name.size()) {
        name.erase(at);
        std::replace(name.begin(), name.end(), '-', ' ');
    }
    return name + "'s VyraSource Pro";
}

}  // namespace vyra
