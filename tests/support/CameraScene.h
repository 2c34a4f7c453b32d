// Camera-like test pictures shared by tests and benchmarks: a frame that
// moves with its index (drifting luma waves, a bright square sliding,
// textured detail) and the same with sensor-like noise on every sample, new
// each frame, which is what makes live video expensive and large.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include "media/PixelBuffer.h"

namespace vyra::test {

inline uint8_t SceneByte(double value) {
    return static_cast<uint8_t>(std::fmin(255.0, std::fmax(0.0, value)));
}

inline PixelBuffer MovingFrame(int width, int height, int t) {
    PixelBuffer frame(width, height);
    const int boxX = (t * 9) % (width - 48), boxY = (t * 5) % (height - 48);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const bool box = c >= boxX && c < boxX + 48 && r >= boxY && r < boxY + 48;
            frame.YPlane()[r * width + c] =
                box ? 225
                    : SceneByte(120 + 45 * std::sin((c + 4.0 * t) / 17.0) +
                                35 * std::cos((r + 2.0 * t) / 13.0) + ((r * 7 + c * 13 + t) & 7));
        }
    }
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width / 2; ++c) {
            frame.UPlane()[r * (width / 2) + c] =
                SceneByte(128 + 40 * std::sin((c + 2.0 * t) / 23.0));
            frame.VPlane()[r * (width / 2) + c] = SceneByte(128 + 40 * std::cos((r + t) / 19.0));
        }
    }
    return frame;
}

// Noise of standard deviation sigma on luma, half of it on chroma.
inline PixelBuffer NoisyFrame(int width, int height, int t, std::mt19937& random,
                              double sigma = 6.0) {
    PixelBuffer frame = MovingFrame(width, height, t);
    std::normal_distribution<double> noise(0.0, sigma);
    uint8_t* planes[] = {frame.YPlane(), frame.UPlane(), frame.VPlane()};
    const size_t sizes[] = {size_t(width) * height, size_t(width / 2) * (height / 2),
                            size_t(width / 2) * (height / 2)};
    for (int p = 0; p < 3; ++p) {
        for (size_t i = 0; i < sizes[p]; ++i)
            planes[p][i] = SceneByte(planes[p][i] + noise(random) * (p == 0 ? 1.0 : 0.5));
    }
    return frame;
}

}  // namespace vyra::test
