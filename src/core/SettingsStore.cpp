#include "core/SettingsStore.h"

#include <atomic>

#include "platform/SerialQueue.h"

namespace vyra {
namespace {

std::atomic<UserDefaults*> g_testStore{nullptr};
std::atomic<bool> g_writeQueued{false};
std::atomic<bool> g_lastWriteOk{true};

// Lives until exit, like the standard store it writes.
SerialQueue& WriterQueue() {
    static auto* queue = new SerialQueue("settings-write");
    return *queue;
}

}  // namespace

UserDefaults& SettingsStore() {
    UserDefaults* store = g_testStore.load();
    return store != nullptr ? *store : UserDefaults::Standard();
}

void SetSettingsStore(UserDefaults* store) {
    g_testStore.store(store);
}

void PersistSettingsSoon() {
    if (g_writeQueued.exchange(true))
        return;
    WriterQueue().Async([] {
        // Cleared before writing: a change made during the write queues another.
        g_writeQueued.store(false);
        g_lastWriteOk.store(SettingsStore().Synchronize());
    });
}

bool FlushSettings() {
    WriterQueue().Sync([] {});
    return g_lastWriteOk.load();
}

}  // namespace vyra
