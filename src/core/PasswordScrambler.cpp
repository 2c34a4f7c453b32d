/*
 * Turns passwords into stored bytes and back by XORing them with a reseeded random keystream. Both
 * directions go through ApplyKeystream, and the Seeding value picks the seed and the way it is
 * applied, so bytes must be unscrambled with the same kind that scrambled them.
 */
#include "core/PasswordScrambler.h"

#include <cstdint>
#include <mutex>

#include "BuildConfig.h"
#include "core/MultiStreamRandom.h"
#include "core/SettingsLock.h"

namespace vyra {
namespace {

// Checked while compiling, because a Lehmer generator seeded with 0 would produce nothing but 0.
static_assert(VYRA_CAMERA_PASSWORD_SEED >= 1 && VYRA_CAMERA_PASSWORD_SEED <= 2147483646L,
              "the camera-password seed must lie in 1 .. 2^31 - 2");
static_assert(VYRA_ACCOUNT_PASSWORD_SEED >= 1 && VYRA_ACCOUNT_PASSWORD_SEED <= 2147483646L,
              "the account-password seed must lie in 1 .. 2^31 - 2");

enum class Seeding { kCamera, kAccount };

// XORs the bytes with the keystream of one run. The lock spans the seeding
// and every draw, so no other run's draws interleave with this one.
void ApplyKeystream(ByteBuffer& bytes, Seeding seeding) {
    std::lock_guard lock(SettingsMutex());
    if (seeding == Seeding::kCamera) {
        SetStreamSeed(VYRA_CAMERA_PASSWORD_SEED);
    } else {
        SeedAllStreams(VYRA_ACCOUNT_PASSWORD_SEED);
    }
    uint8_t* data = bytes.Data();
    for (uint32_t i = 0; i < bytes.Length(); ++i) {
        // The product is cut down to a whole number: a draw of 0.5 gives 127 (0x7F), which turns
        // 0x41 into 0x3E. Rounding differently would change the keystream and break stored
        // passwords.
        data[i] ^= static_cast<uint8_t>(255.0 * NextRandom());
    }
}

ByteBuffer Scramble(const std::string& password, Seeding seeding) {
    // Tested before the cast to unsigned, so an overlong password gives an empty buffer and not a
    // shortened one.
    if (password.size() > ByteBuffer::kMaxLength)
        return {};
    ByteBuffer bytes(password.data(), static_cast<unsigned>(password.size()));
    ApplyKeystream(bytes, seeding);
    return bytes;
}

std::string Unscramble(const ByteBuffer& stored, Seeding seeding) {
    ByteBuffer bytes = stored;  // a copy keeps the terminating 0 after the bytes
    ApplyKeystream(bytes, seeding);
    if (bytes.Data() == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes.Data()));
}

}  // namespace

ByteBuffer ScrambleCameraPassword(const std::string& password) {
    return Scramble(password, Seeding::kCamera);
}

std::string UnscrambleCameraPassword(const ByteBuffer& stored) {
    return Unscramble(stored, Seeding::kCamera);
}

ByteBuffer ScrambleAccountPassword(const std::string& password) {
    return Scramble(password, Seeding::kAccount);
}

std::string UnscrambleAccountPassword(const ByteBuffer& stored) {
    return Unscramble(stored, Seeding::kAccount);
}

}  // namespace vyra
