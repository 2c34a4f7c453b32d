// The application's install folder and version. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vyra {

// The folder that holds the executable (VYRA_BUNDLE_PATH overrides it).
std::string GetBundlePath();
// The build's version, e.g. "0.1.0.0".
std::string GetBundleVersionString();
// The build's version packed by ParseBundleVersionNumber.
uint32_t GetBundleVersionNumber();

// "a.b.c.d" packed as a << 24 | b << 16 | c << 8 | d; parsing stops at the
// first part that is not a decimal number, and missing parts count as 0.
uint32_t ParseBundleVersionNumber(std::string_view version);

}  // namespace vyra
