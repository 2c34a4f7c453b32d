// Measures a decoded test tone: its frequency from zero crossings and its
// level, for tests that judge audio which went through codecs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyra::test {

// Frequency of a tone from its zero crossings, skipping the decoder's first
// tenth of a second; 0 when under half a second remains.
inline double ToneFrequency(const std::vector<int16_t>& samples, int rate) {
    const size_t start = static_cast<size_t>(rate / 10);
    if (samples.size() < start + static_cast<size_t>(rate / 2))
        return 0;
    size_t crossings = 0;
    int previous = 0;
    for (size_t i = start; i < samples.size(); ++i) {
        const int sign = samples[i] > 0 ? 1 : samples[i] < 0 ? -1 : 0;
        if (sign != 0 && previous != 0 && sign != previous)
            ++crossings;
        if (sign != 0)
            previous = sign;
    }
    const double seconds = static_cast<double>(samples.size() - start) / rate;
    return crossings / 2.0 / seconds;
}

inline double Rms(const std::vector<int16_t>& samples) {
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace vyra::test
