// Fuzz-target scaffolding: a private settings store in a temp folder, the
// main queue bound to the fuzzing thread, and the rendezvous-server names
// pointed at loopback addresses nobody listens on. Made once per process
// and kept until exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/SettingsStore.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace vyra::fuzz {

inline void InstallFuzzSettingsStore() {
    static UserDefaults* store = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vyra-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        setenv("VYRA_SERVER_HOST_1", "127.0.0.3", 1);
        setenv("VYRA_SERVER_HOST_2", "127.0.0.4", 1);
        auto* made = new UserDefaults(std::filesystem::path(pattern) / "defaults.json");
        SetSettingsStoreForTesting(made);
        MainQueue::Shared().BindToCurrentThread();
        return made;
    }();
    (void)store;
}

}  // namespace vyra::fuzz
