// The talk-back player: one per process, shared by every camera and viewer
// session. Decoded talk-back frames (mono 32-bit float) wait in a pending
// list and are played through three half-second buffers on an AudioOutput
// (ALSA on "default" unless a test installs another). The player also keeps
// which viewer session is talking and when its last frame arrived; the
// sessions arbitrate between viewers with those two values.
//
// Thread-safe: one recursive lock guards all state, from the first to the
// last step of every operation. Frames arrive on the cameras' network
// threads; buffers come back on the output's writer thread. The output never
// waits for the device, so calling it under the lock is safe.
//
// Times are timevals on the player's monotonic clock (CurrentTime).
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "media/AudioSample.h"

namespace vyra {

class AudioOutput;
class Clock;

namespace AudioController {

inline constexpr int kBufferCount = 3;
inline constexpr uint32_t kMinBufferSize = 16384;
inline constexpr uint32_t kMaxBufferSize = 327680;
// Linear PCM, float, packed, non-interleaved.
inline constexpr int32_t kFormatFlags = 41;
// Rates outside 1..kMaxSampleRate are refused: no device plays them, and the
// pending cap is reckoned from the rate.
inline constexpr int kMaxSampleRate = 384000;
// Pending frames hold at most this much audio; the oldest go first.
inline constexpr int kMaxPendingSeconds = 2;
// A failed open is tried again no sooner than this (milliseconds).
inline constexpr int64_t kOpenRetryMs = 1000;

// The output format while the player has an output; all zero otherwise.
struct Format {
    int32_t sampleRate = 0;
    int32_t formatFlags = 0;
    uint8_t channels = 0;
    uint8_t bitsPerChannel = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;

    bool operator==(const Format&) const = default;
};

// A copy of the playback state, for tests and diagnostics.
struct State {
    Format format;
    uint32_t bufferSize = 0;
    uint32_t packetsPerBuffer = 0;
    bool running = false;
    size_t pendingFrames = 0;
    uint64_t pendingBytes = 0;
    size_t idleBuffers = 0;
};

// Half a second of mono float at sampleRate, within kMinBufferSize ..
// kMaxBufferSize; 0 for a refused rate.
uint32_t BufferSizeForRate(int sampleRate);

// Closes the output and forgets buffers, format, pending frames, the
// talking session, the last play time and a failed open. Called at start-up.
void Reset();

// Plays a frame of mono float PCM. Empty frames and refused rates are
// ignored. The first frame opens the output at its rate; later frames play
// at that rate, except that a frame at another rate arriving while every
// buffer is idle re-opens the output at the new rate. When the output cannot
// be opened the frame is dropped and the open is retried with a later frame,
// at most once every kOpenRetryMs.
void Enqueue(AudioSample frame);

// Opens the output at sampleRate and primes the buffers with the pending
// frames. True when the player has an output afterwards (also when it had
// one already); false for a refused rate or an output that would not open.
bool Start(int sampleRate);

// The id of the session that talks back (0: none).
void SetCurrentConnection(uint64_t sessionId);
uint64_t CurrentConnection();
// When the last non-empty frame was handed in ({0, 0} before any).
timeval LastPlayTime();
// Now on the player's clock, for comparison with LastPlayTime.
timeval CurrentTime();

State CurrentState();

// nullptr goes back to the ALSA output on "default". Resets the player and
// closes the previous output. The output must outlive its use.
void SetOutputForTesting(AudioOutput* output);
// nullptr goes back to the system clock. The clock must outlive its use.
void SetClockForTesting(const Clock* clock);

}  // namespace AudioController

// The viewer sessions' bridge to the player; each holds the player's lock.
// Copies the sample and plays it (AudioController::Enqueue).
void PlayTalkBackAudio(const AudioSample& sample);
// The talking session by its id (0: none); an id is never reused, so a
// session that ended cannot be mistaken for a new one.
void SetTalkBackConnection(uint64_t sessionId);
uint64_t TalkBackConnection();
timeval TalkBackLastPlayTime();

}  // namespace vyra
