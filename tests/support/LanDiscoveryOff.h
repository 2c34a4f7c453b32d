// Keeps a test's camera 0 (in this process, or in a test node it starts)
// off the LAN discovery port 12999, so the tests that do not test LAN
// discovery run beside each other and beside the one that does. Call while
// the settings store the run reads is set: the option is stored for a
// bundle path pinned through the environment, which a test node inherits.
#pragma once

#include <filesystem>

#include "core/AppSettings.h"
#include "support/TestFolders.h"

namespace vyra::test {

inline void TurnLanDiscoveryOff(ScopedEnvironment& environment,
                                const std::filesystem::path& bundle) {
    environment.Set("VYRA_BUNDLE_PATH", bundle.string());
    AppSettings::SetDisableLANOnlyConnectivity(true);
}

}  // namespace vyra::test
