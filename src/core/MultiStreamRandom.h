// Multi-stream Lehmer (Park-Miller) generator: 256 streams with multiplier
// 48271 modulo 2^31 - 1, spaced by the jump multiplier 22925. It drives the
// stored-password keystream, so its sequence is part of the stored data.
// One process-wide state and not thread-safe by itself: every caller holds
// SettingsMutex() from its seeding to its last draw.
#pragma once

namespace vyra {

// Steps the selected stream and returns its state / (2^31 - 1), in (0, 1).
double NextRandom();

// Sets the selected stream's state to seed mod (2^31 - 1). Callers pass
// 1 .. 2^31 - 2; a seed whose residue is not positive becomes 1, since a
// zero state would stay zero.
void SetStreamSeed(long seed);

// Seeds stream 0 with seed (keeping the selection) and each stream i in
// 1..255 with stream i - 1 times the jump multiplier.
void SeedAllStreams(long seed);

// Selects stream (stream mod 256). Selecting a non-zero stream before any
// SeedAllStreams first seeds all streams with 123456789.
void SelectStream(int stream);

// The selected stream's current state; nothing when out is null.
void GetStreamSeed(long* out);

}  // namespace vyra
