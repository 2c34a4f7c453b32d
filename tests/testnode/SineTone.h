// The test node's stand-in for a microphone: a 440 Hz sine tone as mono
// 32-bit float PCM at 16000 Hz, in samples of 1024 frames whose phase runs
// on from one sample to the next. Used by one thread at a time (the
// camera's feeder).
#pragma once

#include <cstdint>

#include "media/AudioSample.h"

namespace vyra::test {

class SineTone {
public:
    static constexpr int32_t kSampleRate = 16000;
    static constexpr int32_t kFramesPerSample = 1024;
    static constexpr double kFrequency = 440.0;
    // Well below full scale, so the tone is heard without clipping.
    static constexpr float kAmplitude = 0.25f;
    // Packed native-endian float, as the capture paths mark float PCM.
    static constexpr int32_t kFloatPackedFlags = 9;

    // The level of frame n counted from the tone's start.
    static float Level(uint64_t frame);

    // The next kFramesPerSample frames.
    AudioSample Next();
    uint64_t FramesMade() const { return m_frame; }

private:
    uint64_t m_frame = 0;
};

}  // namespace vyra::test
