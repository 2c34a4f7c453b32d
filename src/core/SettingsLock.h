// The process-wide recursive settings lock. It serialises the stored-password
// keystream runs and every read and write of the camera settings. Lock order:
// frame-slot lock, then live-state lock, then this one; no disk, network or
// audio wait happens while it is held. Usable from any thread.
#pragma once

#include <mutex>

namespace vyra {

// One instance for the life of the process (never destroyed, so threads that
// outlive main's static destructors can still take it).
std::recursive_mutex& SettingsMutex();

}  // namespace vyra
