/*
 * The magic static makes the first concurrent calls build one mutex.
 */
#include "core/SettingsLock.h"

namespace vyra {

std::recursive_mutex& SettingsMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

}  // namespace vyra
