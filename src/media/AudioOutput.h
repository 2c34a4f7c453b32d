// The sound output the talk-back player drives: mono 32-bit float frames at
// one sample rate, written as tagged blocks that the output hands back once
// it has passed them to the device. The player's rules live above this
// interface, so tests drive them with a fake output and no device.
//
// Open, Write, Pause, Resume, Close and IsOpen may be called from any thread,
// also while the caller holds a lock that BlockDone takes: none of them waits
// for the device. BlockDone runs on a thread of the output, never inside one
// of these calls; one may still be running when Close returns, so the handler
// checks that it belongs to the current opening.
#pragma once

#include <cstdint>
#include <functional>

namespace vyra {

class AudioOutput {
public:
    // Called once for every block Write accepted, with its tag, when the
    // block has been given to the device (or dropped by a device that
    // failed). Blocks that are still queued when Close is called are dropped
    // without a call.
    using BlockDone = std::function<void(uint32_t tag)>;

    virtual ~AudioOutput() = default;

    // Opens the device for mono 32-bit float at sampleRate. The output
    // starts paused: written blocks wait for Resume. False when the device
    // cannot be opened or refuses the format; the output stays closed. An
    // open output is closed first.
    virtual bool Open(int sampleRate, BlockDone done) = 0;
    // Queues frameCount frames (host-order floats, any alignment) as one
    // block. False when the output is not open or its queue is full; the
    // block is then dropped and BlockDone is not called for it.
    virtual bool Write(uint32_t tag, const void* frames, uint32_t frameCount) = 0;
    // Stops taking queued blocks; what was already given to the device
    // still plays out.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Drops queued blocks and releases the device. Nothing when not open.
    virtual void Close() = 0;
    // False once closed, and also when the device failed while open.
    virtual bool IsOpen() const = 0;
};

}  // namespace vyra
