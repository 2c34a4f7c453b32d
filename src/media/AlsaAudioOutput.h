// The Linux sound output: ALSA snd_pcm playback, mono 32-bit float, on a
// named device ("default" unless told otherwise). Each opening gets its own
// writer thread that takes blocks from a bounded queue and writes them to
// the device, so callers never wait for the device and never hold a lock
// while it plays. Close only tells the writer to stop; the writer releases
// the device itself, and the destructor waits for every writer.
//
// Thread-safe. BlockDone runs on the writer thread of the opening that took
// the block. Do not destroy the output while holding a lock that BlockDone
// takes: the destructor waits for writers that may be inside BlockDone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/AudioOutput.h"

namespace vyra {

class AlsaAudioOutput final : public AudioOutput {
public:
    static constexpr const char* kDefaultDevice = "default";
    // Blocks waiting for the device; the talk-back player has at most three
    // in flight, so a full queue means a stuck device.
    static constexpr size_t kMaxQueuedBlocks = 8;
    // Largest block Write accepts: the talk-back player's largest buffer
    // (327680 bytes).
    static constexpr uint32_t kMaxBlockFrames = 81920;
    // The device's own buffer: short, so a block counts as handed back soon
    // before it has been heard.
    static constexpr unsigned kDeviceLatencyMicros = 200000;

    // device is an ALSA PCM name or definition ("default", "null",
    // "file:\"/tmp/out.raw\",raw", ...).
    explicit AlsaAudioOutput(std::string device = kDefaultDevice);
    ~AlsaAudioOutput() override;
    AlsaAudioOutput(const AlsaAudioOutput&) = delete;
    AlsaAudioOutput& operator=(const AlsaAudioOutput&) = delete;

    const std::string& DeviceName() const { return m_device; }

    bool Open(int sampleRate, BlockDone done) override;
    bool Write(uint32_t tag, const void* frames, uint32_t frameCount) override;
    void Pause() override;
    void Resume() override;
    void Close() override;
    bool IsOpen() const override;

private:
    struct Opening;

    // REQUIRES: m_mutex held. Tells the current writer to stop and keeps it
    // with the closing ones.
    void CloseLocked();
    // REQUIRES: m_mutex held. Joins writers that have already finished.
    void JoinFinishedLocked();

    const std::string m_device;
    mutable std::mutex m_mutex;
    std::unique_ptr<Opening> m_current;
    // Closed openings whose writers may still be releasing their device.
    std::vector<std::unique_ptr<Opening>> m_closing;
};

}  // namespace vyra
