/*
 * Finds the largest absolute sample value and compares it, as a percentage of full scale, with 100
 * minus the sensitivity.
 */
#include "media/SoundDetector.h"

#include <cmath>
#include <cstring>

namespace vyra {

bool DetectSoundLevel(int32_t sensitivity, const AudioSample& sample) {
    if (sample.BytesPerFrame() != 4)
        return false;
    const ByteBuffer& data = sample.Data();
    const uint32_t count = data.Length() / 4;
    const uint8_t* bytes = data.Data();
    float peak = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, bytes + static_cast<size_t>(i) * 4, sizeof value);
        value = std::fabs(value);
        // A NaN fails this comparison and so never becomes the peak.
        if (value > peak)
            peak = value;
    }
    // In 64 bits: the sensitivity is a setting a viewer can change.
    const float needed = static_cast<float>(100 - static_cast<int64_t>(sensitivity));
    // At sensitivity 80, 20 is needed: a peak of 0.25 gives 25 and passes.
    return peak * 100.0f >= needed;
}

}  // namespace vyra
