/*
 * Checks how dotted version text packs into a 32-bit number, that the reported version is the
 * build's own, and that the bundle path obeys VYRA_BUNDLE_PATH.
 */
#include "core/Bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "BuildConfig.h"

namespace vyra {
namespace {

TEST(BundleTest, ParseBundleVersionNumber) {
    // The parts fill the number from the top byte down, so "2.5" gives 0x02050000. Parsing ends at
    // the first part that is no number: "3.x.4" keeps only the 3.
    const struct {
        const char* version;
        uint32_t expected;
    } cases[] = {
        {"1.2.3.4", 0x01020304u},
        {"2.5", 0x02050000u},
        {"2.5.0.0", 0x02050000u},
        {"0.1.0.0", 0x00010000u},
        {"10", 0x0a000000u},
        {"", 0u},
        {"abc", 0u},
        {"3.x.4", 0x03000000u},
        {"1.2.3.4.5", 0x01020304u},
        {"255.255.255.255", 0xffffffffu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseBundleVersionNumber(c.version), c.expected) << c.version;
    }
}

TEST(BundleTest, VersionComesFromTheBuild) {
    EXPECT_EQ(GetBundleVersionString(), VYRA_VERSION_STRING);
    EXPECT_EQ(GetBundleVersionNumber(), ParseBundleVersionNumber(VYRA_VERSION_STRING));
}

TEST(BundleTest, BundlePathFollowsTheEnvironment) {
    ASSERT_EQ(setenv("VYRA_BUNDLE_PATH", "/opt/vyra-test-bundle", 1), 0);
    EXPECT_EQ(GetBundlePath(), "/opt/vyra-test-bundle");
    unsetenv("VYRA_BUNDLE_PATH");
    EXPECT_FALSE(GetBundlePath().empty());
}

}  // namespace
}  // namespace vyra
