/*
 * Checks a sound trigger that compares the peak absolute value of a mono float sample with a
 * threshold falling as sensitivity rises. The expected results fit peak >= (100 - sensitivity) /
 * 100, so 90 triggers from 0.1. Samples in other formats must give false.
 */
#include "media/SoundDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vyra {
namespace {

// The length is passed in bytes, so three values give 12, and an empty vector gives a sample of
// length 0.
AudioSample MonoFloat(const std::vector<float>& values) {
    return AudioSample(values.data(), uint32_t(values.size() * 4), AudioSample::kKindPcm, 16000, 1,
                       32, 1, 9, 4, 4);
}

TEST(SoundDetectorTest, PeakAgainstSensitivity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        // A NaN is skipped and doesn't count as loud. INT32_MIN is there because 100 - INT32_MIN
        // doesn't fit in 32 bits.
        int32_t sensitivity;
        std::vector<float> values;
        bool expected;
    } cases[] = {
        {100, {0.0f}, true},  // silence too
        {100, {}, true},
        {0, {0.999f}, false},
        {0, {1.0f}, true},
        {0, {-1.0f}, true},
        {50, {0.49f, -0.2f}, false},
        {50, {0.1f, 0.5f}, true},  // half of full scale
        {50, {0.1f, -0.6f, 0.0f}, true},
        {50, {}, false},
        {90, {0.1f}, true},
        {90, {0.0999f}, false},
        {50, {nan, 0.2f}, false},
        {INT32_MIN, {1.0f}, false},
        {INT32_MAX, {0.0f}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectSoundLevel(c.sensitivity, MonoFloat(c.values)), c.expected)
            << "sensitivity " << c.sensitivity << ", " << c.values.size() << " values";
    }
}

TEST(SoundDetectorTest, OnlyMonoFloatIsExamined) {
    // At sensitivity 100 even silence triggers, so false here means that the format was refused,
    // not that the sound was too quiet.
    const int16_t loud[2] = {32767, -32768};
    const AudioSample pcm16(loud, sizeof loud, AudioSample::kKindPcm, 8000, 1, 16, 1, 12, 2, 2);
    EXPECT_FALSE(DetectSoundLevel(100, pcm16));
    const float stereo[2] = {1.0f, 1.0f};
    const AudioSample twoChannels(stereo, sizeof stereo, AudioSample::kKindPcm, 8000, 2, 32, 1, 9,
                                  8, 8);
    EXPECT_FALSE(DetectSoundLevel(100, twoChannels));
    // A trailing partial float is not read.
    const uint8_t bytes[6] = {0, 0, 0, 0, 0xFF, 0x7F};
    const AudioSample ragged(bytes, sizeof bytes, AudioSample::kKindPcm, 8000, 1, 32, 1, 9, 4, 4);
    EXPECT_FALSE(DetectSoundLevel(99, ragged));
}

}  // namespace
}  // namespace vyra
