// The system log (syslog(3), ident "VyraSource", facility LOG_USER). Callers
// never pass passwords, hashes, keys, tokens or URLs with credentials.
// Safe from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace vyra {

class SystemLog {
public:
    // priority is a syslog priority (LOG_ERR, LOG_WARNING, LOG_INFO, ...).
    static void Write(int priority, std::string_view text);

    // While a sink is installed, Write hands it every line instead of
    // syslog; an empty function goes back to syslog. The sink may be called
    // from any thread.
    static void SetSinkForTesting(std::function<void(int, std::string_view)> sink);
};

}  // namespace vyra
