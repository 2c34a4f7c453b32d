#include "core/MultiStreamRandom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace vyra {
namespace {

constexpr int64_t kModulus = 2147483647;

// Plain 64-bit arithmetic as an oracle for the overflow-free steps.
int64_t MulMod(int64_t a, int64_t b) {
    return a * b % kModulus;
}

long Selected() {
    long seed = 0;
    GetStreamSeed(&seed);
    return seed;
}

// The generator is process-wide: every test leaves stream 0 selected.
class MultiStreamRandomTest : public ::testing::Test {
protected:
    void TearDown() override { SelectStream(0); }
};

TEST_F(MultiStreamRandomTest, MinimalStandardCheckValues) {
    SetStreamSeed(1);
    EXPECT_EQ(NextRandom(), 48271.0 / 2147483647.0);
    for (int i = 2; i <= 10000; ++i) NextRandom();
    EXPECT_EQ(Selected(), 399268537);
}

TEST_F(MultiStreamRandomTest, StepsMatchPlainArithmeticAtTheEdges) {
    for (const long seed : {1L, 2L, 44488L, 44489L, 123456789L, 2147483646L}) {
        SetStreamSeed(seed);
        int64_t expected = seed;
        for (int i = 0; i < 1000; ++i) {
            expected = MulMod(expected, 48271);
            const double u = NextRandom();
            ASSERT_EQ(Selected(), expected) << seed << " step " << i;
            ASSERT_GT(u, 0.0);
            ASSERT_LT(u, 1.0);
        }
    }
}

TEST_F(MultiStreamRandomTest, SetStreamSeedReducesModulo) {
    SetStreamSeed(2147483647L + 5);
    EXPECT_EQ(Selected(), 5);
}

TEST_F(MultiStreamRandomTest, SeedAllStreamsSpacesByJumpMultiplier) {
    SelectStream(3);
    SeedAllStreams(1);
    EXPECT_EQ(Selected(), MulMod(MulMod(22925, 22925), 22925));  // selection kept

    SelectStream(1);
    EXPECT_EQ(Selected(), 22925);
    int64_t expected = 1;
    for (int stream = 0; stream < 256; ++stream) {
        SelectStream(stream);
        ASSERT_EQ(Selected(), expected) << stream;
        expected = MulMod(expected, 22925);
    }
    const long last = Selected();
    SelectStream(256 + 1);  // stream numbers wrap
    EXPECT_EQ(Selected(), 22925);
    SelectStream(-1);
    EXPECT_EQ(Selected(), last);

    // Streams step on their own.
    SelectStream(1);
    NextRandom();
    EXPECT_EQ(Selected(), MulMod(22925, 48271));
    SelectStream(2);
    EXPECT_EQ(Selected(), MulMod(22925, 22925));
}

// The state before any seeding is only visible in a fresh process: the
// threadsafe death-test style re-runs this test alone in a new process.
TEST(MultiStreamRandomDeathTest, FirstNonZeroSelectionSeedsAllStreams) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool defaultStreamZero = Selected() == 123456789;
            SelectStream(1);
            const bool seeded = Selected() == MulMod(123456789, 22925);
            std::exit(defaultStreamZero && seeded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vyra
