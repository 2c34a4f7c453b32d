// The product's name and version as the program shows them. Safe from any
// thread.
#pragma once

#include <string>

namespace vyra {

// The name in titles, menus and dialogs.
inline constexpr char kProductName[] = "VyraSource Pro";

// The build's version, e.g. "0.1.0.0".
std::string ProductVersion();

}  // namespace vyra
