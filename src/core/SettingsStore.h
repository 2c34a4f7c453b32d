// The user defaults that the settings read and write, and their persistence.
// Settings change the store in memory at once and call PersistSettingsSoon,
// which writes the file on the settings writer thread, so no disk wait ever
// happens under a lock of the core. Thread-safe.
#pragma once

#include "platform/UserDefaults.h"

namespace vyra {

// The store in use: the standard user defaults unless a test replaced them.
UserDefaults& SettingsStore();

// Replaces the store (nullptr restores the standard one); the front door
// installs the store it was given. Call FlushSettings before destroying a
// replaced store.
void SetSettingsStore(UserDefaults* store);
inline void SetSettingsStoreForTesting(UserDefaults* store) {
    SetSettingsStore(store);
}

// Queues a write of the store to its file; writes requested while one is
// queued are served by that one. Never blocks; safe under any lock.
void PersistSettingsSoon();

// Waits until every write requested so far is done; true when the last one
// succeeded. Not to be called under a lock of the core.
bool FlushSettings();

}  // namespace vyra
