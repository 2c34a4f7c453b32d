// Stored-password scrambling: a password is stored as its bytes XORed with a
// keystream of the seeded Lehmer generator, byte i with floor(255 * u_i).
// Each run reseeds first, so the keystream depends only on the seed and the
// byte position and scrambling is its own inverse. Camera passwords seed the
// selected stream with the camera seed; the account password seeds all
// streams with the account seed. Changing either seed or the generator makes
// stored passwords unreadable. Safe from any thread: runs hold SettingsMutex().
#pragma once

#include <string>

#include "core/ByteBuffer.h"

namespace vyra {

// The stored bytes, as long as the password.
ByteBuffer ScrambleCameraPassword(const std::string& password);
// The password: the unscrambled bytes up to the first zero byte.
std::string UnscrambleCameraPassword(const ByteBuffer& stored);

ByteBuffer ScrambleAccountPassword(const std::string& password);
std::string UnscrambleAccountPassword(const ByteBuffer& stored);

}  // namespace vyra
