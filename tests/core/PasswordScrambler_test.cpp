/*
 * Checks the camera and account password scramblers against a second computation of their
 * keystream. Keystream and Xor build the expected bytes from the build's two seeds, and Bytes
 * turns a ByteBuffer into a string so that stored data can be compared or fed back in. The tests
 * go from exact stored bytes through round trips, empty input and zero bytes to runs on several
 * threads.
 */
#include "core/PasswordScrambler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "core/HexText.h"

namespace vyra {
namespace {

// The keystream as stored data depends on it: floor(255 * s_i / (2^31 - 1))
// with s_i = 48271^i * seed mod (2^31 - 1), in plain 64-bit arithmetic. Both
// runs draw from stream 0, which SeedAllStreams also seeds with the seed.
std::string Keystream(int64_t seed, size_t length) {
    std::string bytes;
    int64_t state = seed;
    for (size_t i = 0; i < length; ++i) {
        // For a state below 2^31 - 1 the product stays under 2^47, so int64_t cannot overflow. The
        // largest state, 2^31 - 2, scales to 254, so the keystream holds no byte of 255.
        state = state * 48271 % 2147483647;
        bytes += static_cast<char>(255 * state / 2147483647);
    }
    return bytes;
}

std::string Xor(const std::string& a, const std::string& b) {
    std::string out = a;
    // b must be at least as long as a, since its length is not checked.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

std::string Bytes(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length());
}

const char* const kPasswords[] = {
    "a",
    "secret",
    "pässwörd €",
    "with space and !@#$%^&*()",
    "a password well beyond the length of any keystream table one might cache in memory",
};

TEST(PasswordScramblerTest, StoredBytesAreTheKeystreamXor) {
    for (const std::string password : kPasswords) {
        EXPECT_EQ(Bytes(ScrambleCameraPassword(password)),
                  Xor(password, Keystream(VYRA_CAMERA_PASSWORD_SEED, password.size())))
            << password;
        EXPECT_EQ(Bytes(ScrambleAccountPassword(password)),
                  Xor(password, Keystream(VYRA_ACCOUNT_PASSWORD_SEED, password.size())))
            << password;
    }
}

TEST(PasswordScramblerTest, RoundTripsAndIsItsOwnInverse) {
    for (const std::string password : kPasswords) {
        const ByteBuffer camera = ScrambleCameraPassword(password);
        EXPECT_EQ(camera.Length(), password.size());
        EXPECT_TRUE(ScrambleCameraPassword(password) == camera);  // reseeded every run
        EXPECT_EQ(UnscrambleCameraPassword(camera), password);
        EXPECT_EQ(Bytes(ScrambleCameraPassword(Bytes(camera))), password);

        const ByteBuffer account = ScrambleAccountPassword(password);
        EXPECT_EQ(UnscrambleAccountPassword(account), password);
        EXPECT_EQ(Bytes(ScrambleAccountPassword(Bytes(account))), password);
        // This also holds for the one-letter password, so the two seeds must already differ in
        // their first keystream byte.
        EXPECT_FALSE(account == camera) << password;
    }
}

TEST(PasswordScramblerTest, EmptyPasswordAndEmptyData) {
    EXPECT_EQ(ScrambleCameraPassword("").Length(), 0u);
    EXPECT_EQ(ScrambleAccountPassword("").Length(), 0u);
    EXPECT_EQ(UnscrambleCameraPassword(ByteBuffer()), "");
    EXPECT_EQ(UnscrambleAccountPassword(ByteBuffer(nullptr, 0)), "");
}

TEST(PasswordScramblerTest, ZeroBytesInStoredAndRestoredForm) {
    const std::string keystream = Keystream(VYRA_CAMERA_PASSWORD_SEED, 16);
    size_t position = 1;
    while (keystream[position] == 0) ++position;  // a keystream byte a text can hold
    std::string password = "abcdefghijklmnop";
    // Equal bytes XOR to zero, so the stored form gets a zero in the middle. Getting all 16
    // characters back shows that unscrambling goes by the buffer's length, not by a stored zero.
    password[position] = keystream[position];
    const ByteBuffer stored = ScrambleCameraPassword(password);
    EXPECT_EQ(stored.GetByte(static_cast<unsigned>(position)), 0u);
    EXPECT_EQ(UnscrambleCameraPassword(stored), password);

    // A stored byte that unscrambles to zero ends the text there.
    const ByteBuffer cut = ScrambleAccountPassword(std::string("ab\0cd", 5));
    // The zero at index 2 is scrambled like the other bytes, so the stored length is 5 although
    // only two characters come back.
    EXPECT_EQ(cut.Length(), 5u);
    EXPECT_EQ(UnscrambleAccountPassword(cut), "ab");
}

// Runs on several threads draw from the one shared generator; the settings
// lock keeps each run's draws together.
TEST(PasswordScramblerTest, ConcurrentRunsStayConsistent) {
    const std::string password(40, 'p');
    const ByteBuffer camera = ScrambleCameraPassword(password);
    const ByteBuffer account = ScrambleAccountPassword(password);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while threads run. Each thread writes only its
        // own slot of a vector that is not resized, and the slots are read after the joins, so the
        // counters need no lock.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const bool ok = t % 2 == 0 ? ScrambleCameraPassword(password) == camera
                                           : UnscrambleAccountPassword(account) == password;
                if (!ok)
                    ++mismatches[static_cast<size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vyra
