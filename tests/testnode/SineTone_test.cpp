#include "testnode/SineTone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vyra::test {
namespace {

TEST(SineToneTest, SamplesAreMonoFloatAtSixteenKilohertz) {
    SineTone tone;
    const AudioSample sample = tone.Next();
    EXPECT_EQ(sample.Kind(), AudioSample::kKindPcm);
    EXPECT_EQ(sample.SampleRate(), 16000);
    EXPECT_EQ(sample.Channels(), 1);
    EXPECT_EQ(sample.BitsPerChannel(), 32);
    EXPECT_EQ(sample.FramesPerPacket(), 1);
    EXPECT_EQ(sample.BytesPerFrame(), 4);
    EXPECT_EQ(sample.BytesPerPacket(), 4);
    EXPECT_EQ(sample.Data().Length(), 1024u * 4);
}

// The samples joined end to end are one unbroken 440 Hz tone, across the
// one-second point where the phase is reduced.
TEST(SineToneTest, PhaseRunsOnAcrossSamplesAndSeconds) {
    SineTone tone;
    std::vector<float> joined;
    constexpr int kSamples = 20;  // 20480 frames: past 16000
    for (int i = 0; i < kSamples; ++i) {
        const AudioSample sample = tone.Next();
        const size_t at = joined.size();
        joined.resize(at + sample.Data().Length() / sizeof(float));
        std::memcpy(joined.data() + at, sample.Data().Data(), sample.Data().Length());
    }
    ASSERT_EQ(joined.size(), size_t{kSamples} * 1024);
    EXPECT_EQ(tone.FramesMade(), joined.size());
    int crossings = 0;
    for (size_t n = 0; n < joined.size(); ++n) {
        const long double t = static_cast<long double>(n) / 16000.0L;
        const long double expected = 0.25L * std::sin(2.0L * 3.14159265358979323846L * 440.0L * t);
        ASSERT_NEAR(joined[n], static_cast<double>(expected), 1e-5) << "frame " << n;
        if (n > 0 && (joined[n - 1] < 0) != (joined[n] < 0))
            ++crossings;
    }
    // Two crossings a period: 880 a second, give or take one at the ends.
    EXPECT_NEAR(crossings, 880.0 * static_cast<double>(joined.size()) / 16000.0, 2.0);
}

}  // namespace
}  // namespace vyra::test
