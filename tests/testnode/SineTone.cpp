#include "testnode/SineTone.h"

#include <cmath>
#include <numbers>

namespace vyra::test {

float SineTone::Level(uint64_t frame) {
    // 440 whole periods fit in one second, so the phase repeats every
    // kSampleRate frames; reducing first keeps the angle small and exact.
    const double within = static_cast<double>(frame % kSampleRate);
    return kAmplitude *
           static_cast<float>(std::sin(2.0 * std::numbers::pi * kFrequency * within / kSampleRate));
}

AudioSample SineTone::Next() {
    float frames[kFramesPerSample];
    for (int32_t i = 0; i < kFramesPerSample; ++i) frames[i] = Level(m_frame + i);
    m_frame += kFramesPerSample;
    return AudioSample(frames, sizeof frames, AudioSample::kKindPcm, kSampleRate, 1, 32, 1,
                       kFloatPackedFlags, sizeof(float), sizeof(float));
}

}  // namespace vyra::test
