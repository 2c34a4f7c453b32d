#include "media/AudioController.h"

#include <syslog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/AlsaAudioOutput.h"
#include "media/AudioOutput.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"

namespace vyra::AudioController {
namespace {

constexpr uint32_t kBytesPerFrame = 4;

// A buffer is a slot: the output copies the frames on Write, so only the
// slot's use is kept here.
struct Buffer {
    bool queued = false;
    uint32_t byteSize = 0;
};

struct Player {
    std::recursive_mutex lock;
    // Everything below is guarded by lock.
    AudioOutput* testOutput = nullptr;
    Format format;
    std::array<Buffer, kBufferCount> buffers;
    uint32_t bufferSize = 0;
    uint32_t packetsPerBuffer = 0;
    bool running = false;
    std::deque<AudioSample> pending;
    uint64_t pendingBytes = 0;
    std::vector<uint32_t> idle;
    uint64_t connection = 0;
    timeval lastPlayTime{};
    std::optional<Clock::MonoTime> lastFailedOpen;
    // Counts openings; buffers handed back by an earlier one are ignored.
    uint64_t opening = 0;
};

using Guard = std::lock_guard<std::recursive_mutex>;

// Never destroyed: an output thread may still hand a buffer back at exit.
Player& ThePlayer() {
    static auto* const player = new Player;
    return *player;
}

AudioOutput& DefaultOutput() {
    static auto* const output = new AlsaAudioOutput;
    return *output;
}

std::atomic<const Clock*> g_testClock{nullptr};

const Clock& PlayerClock() {
    const Clock* clock = g_testClock.load();
    return clock != nullptr ? *clock : Clock::System();
}

timeval ToTimeval(Clock::MonoTime time) {
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    timeval result{};
    result.tv_sec = static_cast<time_t>(micros / 1000000);
    result.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    return result;
}

bool IsPlayableRate(int sampleRate) {
    return sampleRate > 0 && sampleRate <= kMaxSampleRate;
}

Format FloatFormat(int sampleRate) {
    Format format;
    format.sampleRate = sampleRate;
    format.formatFlags = kFormatFlags;
    format.channels = 1;
    format.bitsPerChannel = 32;
    format.bytesPerFrame = kBytesPerFrame;
    format.bytesPerPacket = kBytesPerFrame;
    format.framesPerPacket = 1;
    return format;
}

// REQUIRES (for all helpers taking a Player): its lock held.
AudioOutput& Output(Player& player) {
    return player.testOutput != nullptr ? *player.testOutput : DefaultOutput();
}

bool HasOutput(const Player& player) {
    return player.format.channels != 0;
}

void DropPending(Player& player) {
    player.pending.clear();
    player.pendingBytes = 0;
}

// Closes the output and forgets the buffers; pending frames stay.
void ForgetOutput(Player& player) {
    if (HasOutput(player))
        Output(player).Close();
    player.format = Format{};
    player.buffers = {};
    player.bufferSize = 0;
    player.packetsPerBuffer = 0;
    player.running = false;
    player.idle.clear();
}

void ResetLocked(Player& player) {
    ForgetOutput(player);
    DropPending(player);
    player.connection = 0;
    player.lastPlayTime = timeval{};
    player.lastFailedOpen.reset();
}

// A talker who outruns playback must not grow the list without end.
void AppendPending(Player& player, AudioSample frame, int sampleRate) {
    const uint64_t cap = uint64_t{static_cast<uint32_t>(sampleRate)} * kBytesPerFrame *
                         static_cast<uint64_t>(kMaxPendingSeconds);
    const uint64_t length = frame.Data().Length();
    while (!player.pending.empty() && player.pendingBytes + length > cap) {
        player.pendingBytes -= player.pending.front().Data().Length();
        player.pending.pop_front();
    }
    player.pendingBytes += length;
    player.pending.push_back(std::move(frame));
}

// The output callback: fills the buffer with the oldest pending frame and
// queues it, or keeps it idle; the output pauses once all buffers are idle.
void FillOrIdle(Player& player, uint32_t index) {
    AudioOutput& output = Output(player);
    Buffer& buffer = player.buffers[index];
    while (!player.pending.empty()) {
        AudioSample frame = std::move(player.pending.front());
        player.pending.pop_front();
        player.pendingBytes -= frame.Data().Length();
        // Decoded frames are far below the smallest buffer; a longer one is
        // cut to the buffer, in whole frames.
        const uint32_t frames = std::min(frame.Data().Length(), player.bufferSize) / kBytesPerFrame;
        buffer.byteSize = frames * kBytesPerFrame;
        buffer.queued = true;
        if (output.Write(index, frame.Data().Data(), frames))
            return;
        // Refused by an output that closed: the frame is lost, try the next.
        buffer.queued = false;
        buffer.byteSize = 0;
    }
    player.idle.push_back(index);
    if (player.idle.size() == kBufferCount) {
        player.running = false;
        output.Pause();
    }
}

void BlockDone(uint64_t opening, uint32_t tag) {
    Player& player = ThePlayer();
    Guard lock(player.lock);
    if (opening != player.opening || !HasOutput(player) || tag >= kBufferCount ||
        !player.buffers[tag].queued)
        return;
    player.buffers[tag].queued = false;
    FillOrIdle(player, tag);
}

}  // namespace

uint32_t BufferSizeForRate(int sampleRate) {
    if (!IsPlayableRate(sampleRate))
        return 0;
    // Half a second of mono float.
    const uint64_t size = uint64_t{static_cast<uint32_t>(sampleRate)} * kBytesPerFrame / 2;
    return static_cast<uint32_t>(std::clamp<uint64_t>(size, kMinBufferSize, kMaxBufferSize));
}

void Reset() {
    Player& player = ThePlayer();
    Guard lock(player.lock);
    ResetLocked(player);
}

void Enqueue(AudioSample frame) {
    Player& player = ThePlayer();
    Guard lock(player.lock);
    if (frame.Data().Length() == 0)
        return;
    const int sampleRate = frame.SampleRate();
    if (!IsPlayableRate(sampleRate))
        return;
    const Clock::MonoTime now = PlayerClock().Monotonic();
    player.lastPlayTime = ToTimeval(now);

    // A device that failed is opened afresh, under the retry rule below.
    if (HasOutput(player) && !Output(player).IsOpen())
        ForgetOutput(player);
    // Nothing is playing, so the rate can change without a gap; while
    // buffers are queued the frame plays at the current rate.
    if (HasOutput(player) && sampleRate != player.format.sampleRate &&
        player.idle.size() == kBufferCount)
        ForgetOutput(player);

    AppendPending(player, std::move(frame),
                  HasOutput(player) ? player.format.sampleRate : sampleRate);

    if (!HasOutput(player)) {
        const bool waiting = player.lastFailedOpen &&
                             now - *player.lastFailedOpen < std::chrono::milliseconds(kOpenRetryMs);
        if (!waiting && Start(sampleRate)) {
            player.lastFailedOpen.reset();
            return;
        }
        if (!waiting)
            player.lastFailedOpen = now;
        DropPending(player);
        return;
    }

    while (!player.idle.empty() && !player.pending.empty()) {
        const uint32_t index = player.idle.front();
        player.idle.erase(player.idle.begin());
        FillOrIdle(player, index);
    }
    if (player.idle.size() < kBufferCount && !player.running) {
        player.running = true;
        Output(player).Resume();
    }
}

bool Start(int sampleRate) {
    Player& player = ThePlayer();
    Guard lock(player.lock);
    if (HasOutput(player))
        return true;
    if (!IsPlayableRate(sampleRate))
        return false;
    SystemLog::Write(
        LOG_INFO, "AudioController::Start() with " + std::to_string(sampleRate) + " sample rate");

    const uint64_t opening = ++player.opening;
    AudioOutput& output = Output(player);
    if (!output.Open(sampleRate, [opening](uint32_t tag) { BlockDone(opening, tag); }))
        return false;
    // Set only now: a format without an output would pass for a player that
    // has one, and no later frame would try to open again.
    player.format = FloatFormat(sampleRate);
    player.bufferSize = BufferSizeForRate(sampleRate);
    player.packetsPerBuffer = player.bufferSize / kBytesPerFrame;
    player.buffers = {};
    player.idle.clear();
    for (uint32_t index = 0; index < kBufferCount; ++index) FillOrIdle(player, index);

    SystemLog::Write(LOG_INFO, "starting queue");
    player.running = true;
    output.Resume();
    return true;
}

void SetCurrentConnection(uint64_t sessionId) {
    Player& player = ThePlayer();
    Guard lock(player.lock);
    player.connection = sessionId;
}

uint64_t CurrentConnection() {
    Player& player = ThePlayer();
    Guard lock(player.lock);
    return player.connection;
}

timeval LastPlayTime() {
    Player& player = ThePlayer();
    Guard lock(player.lock);
    return player.lastPlayTime;
}

timeval CurrentTime() {
    return ToTimeval(PlayerClock().Monotonic());
}

State CurrentState() {
    Player& player = ThePlayer();
    Guard lock(player.lock);
    State state;
    state.format = player.format;
    state.bufferSize = player.bufferSize;
    state.packetsPerBuffer = player.packetsPerBuffer;
    state.running = player.running;
    state.pendingFrames = player.pending.size();
    state.pendingBytes = player.pendingBytes;
    state.idleBuffers = player.idle.size();
    return state;
}

void SetOutputForTesting(AudioOutput* output) {
    Player& player = ThePlayer();
    Guard lock(player.lock);
    ResetLocked(player);
    player.testOutput = output;
}

void SetClockForTesting(const Clock* clock) {
    g_testClock.store(clock);
}

}  // namespace vyra::AudioController

namespace vyra {

void PlayTalkBackAudio(const AudioSample& sample) {
    AudioController::Enqueue(AudioSample(sample));
}

void SetTalkBackConnection(uint64_t sessionId) {
    AudioController::SetCurrentConnection(sessionId);
}

uint64_t TalkBackConnection() {
    return AudioController::CurrentConnection();
}

timeval TalkBackLastPlayTime() {
    return AudioController::LastPlayTime();
}

}  // namespace vyra
