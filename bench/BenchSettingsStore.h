// Benchmark scaffolding: a settings store in a private temp folder, installed
// as the one the settings use, with a fixed host name; flushed and removed at
// exit. Call from the benchmark thread, which becomes the main thread.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/HostName.h"
#include "core/SettingsStore.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace vyra::bench {

struct BenchSettingsStore {
    std::filesystem::path folder;
    UserDefaults* store = nullptr;
};

// Made on the first call; later calls return the same store.
inline BenchSettingsStore& InstallBenchSettingsStore() {
    static BenchSettingsStore* const installed = [] {
        auto* made = new BenchSettingsStore;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vyra-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        made->folder = pattern;
        setenv("XDG_CONFIG_HOME", (made->folder / "config").c_str(), 1);
        SetHostNameProviderForTesting([] { return std::string("bench-host.local"); });
        MainQueue::Shared().BindToCurrentThread();
        made->store = new UserDefaults(made->folder / "defaults.json");
        SetSettingsStoreForTesting(made->store);
        std::atexit([] {
            FlushSettings();
            std::error_code ignored;
            std::filesystem::remove_all(installed->folder, ignored);
        });
        return made;
    }();
    return *installed;
}

}  // namespace vyra::bench
