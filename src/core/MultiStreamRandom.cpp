/*
 * Each draw replaces the selected stream's state with its successor and returns that as a
 * fraction, so seeding, selecting and drawing all act on one shared state. Their order matters:
 * selecting another stream may reseed them all.
 */
#include "core/MultiStreamRandom.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vyra {
namespace {

constexpr int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr int64_t kMultiplier = 48271;
constexpr int64_t kJumpMultiplier = 22925;
constexpr int64_t kDefaultSeed = 123456789;
constexpr int kStreamCount = 256;

struct GeneratorState {
    // Only stream 0 gets the default seed here; the other 255 hold zero, outside the generator's
    // range, until SeedAllStreams fills them.
    std::array<int64_t, kStreamCount> streams{kDefaultSeed};
    int selected = 0;
    bool allSeeded = false;
};

GeneratorState& State() {
    static GeneratorState state;
    return state;
}

// multiplier * s mod (2^31 - 1) by Schrage's method: with q = m / a and
// r = m % a (r < q), neither product leaves 31 bits.
constexpr int64_t MultiplyModulo(int64_t multiplier, int64_t s) {
    const int64_t quotient = kModulus / multiplier;
    const int64_t remainder = kModulus % multiplier;
    const int64_t t = multiplier * (s % quotient) - remainder * (s / quotient);
    // With multiplier 48271 and s = 2^31 - 2, t is 48271 * 3398 - 3399 * 48271 = -48271, and
    // adding the modulus brings it back into range.
    return t > 0 ? t : t + kModulus;
}
static_assert(kModulus / kMultiplier == 44488 && kModulus % kMultiplier == 3399);
static_assert(kModulus / kJumpMultiplier == 93674 && kModulus % kJumpMultiplier == 7197);
static_assert(MultiplyModulo(kMultiplier, 1) == 48271);
static_assert(MultiplyModulo(kMultiplier, kModulus - 1) == kModulus - kMultiplier);

}  // namespace

double NextRandom() {
    GeneratorState& state = State();
    int64_t& s = state.streams[static_cast<size_t>(state.selected)];
    s = MultiplyModulo(kMultiplier, s);
    return static_cast<double>(s) / static_cast<double>(kModulus);
}

void SetStreamSeed(long seed) {
    GeneratorState& state = State();
    const int64_t residue = static_cast<int64_t>(seed) % kModulus;
    state.streams[static_cast<size_t>(state.selected)] = residue > 0 ? residue : 1;
}

void SeedAllStreams(long seed) {
    GeneratorState& state = State();
    state.allSeeded = true;
    const int selected = state.selected;
    // SetStreamSeed writes to the selected stream, so stream 0 is selected just for that call.
    state.selected = 0;
    SetStreamSeed(seed);
    state.selected = selected;
    for (size_t i = 1; i < kStreamCount; ++i) {
        state.streams[i] = MultiplyModulo(kJumpMultiplier, state.streams[i - 1]);
    }
}

void SelectStream(int stream) {
    GeneratorState& state = State();
    // The unsigned cast keeps negative input in range: -1 becomes 255, and 300 becomes 44.
    state.selected = static_cast<int>(static_cast<unsigned>(stream) % kStreamCount);
    // This reseeds stream 0 too, replacing a seed it got earlier from SetStreamSeed alone.
    if (!state.allSeeded && state.selected != 0)
        SeedAllStreams(kDefaultSeed);
}

void GetStreamSeed(long* out) {
    if (out == nullptr)
        return;
    const GeneratorState& state = State();
    *out = static_cast<long>(state.streams[static_cast<size_t>(state.selected)]);
}

}  // namespace vyra
