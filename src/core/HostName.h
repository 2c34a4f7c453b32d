// The computer's host name, behind a provider that tests replace.
// Thread-safe.
#pragma once

#include <functional>
#include <string>

namespace vyra {

// The current host name (gethostname), or the test provider's answer.
std::string CurrentHostName();

// Replaces the host-name source; an empty function restores gethostname.
void SetHostNameProviderForTesting(std::function<std::string()> provider);

// "<name>'s VyraSource Pro" for a host name: a trailing ".local" is cut and,
// only then, every "-" becomes a blank. Not yet cut to any length.
std::string DescriptionFromHostName(const std::string& hostName);

}  // namespace vyra
