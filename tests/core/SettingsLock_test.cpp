/*
 * Checks that SettingsMutex() hands out one process-wide recursive mutex: the same address each
 * time, re-entrant for its owner and closed to other threads.
 */
#include "core/SettingsLock.h"

#include <gtest/gtest.h>

#include <future>

namespace vyra {
namespace {

TEST(SettingsLockTest, OneRecursiveLockForTheProcess) {
    std::recursive_mutex& mutex = SettingsMutex();
    EXPECT_EQ(&mutex, &SettingsMutex());

    std::lock_guard outer(mutex);
    std::lock_guard inner(SettingsMutex());  // re-entered on the same thread
    // The probe needs its own thread, because try_lock on the owning thread would succeed.
    const bool otherThreadGotIt = std::async(std::launch::async, [] {
                                      const bool locked = SettingsMutex().try_lock();
                                      if (locked)
                                          SettingsMutex().unlock();
                                      return locked;
                                  }).get();
    EXPECT_FALSE(otherThreadGotIt);
}

}  // namespace
}  // namespace vyra
