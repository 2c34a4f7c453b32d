/*
 * Checks that dotted versions are ordered by their numbers and that malformed text yields no
 * version.
 */
#include "app/DottedVersion.h"

#include <gtest/gtest.h>

namespace vyra {
namespace {

// As plain text "1.10" would sort before "1.9"; here 10 beats 9. Missing trailing numbers count as
// zero, and leading zeros change nothing.
TEST(DottedVersionTest, ComparesNumberByNumber) {
    struct Case {
        const char* older;
        const char* newer;
    };
    const Case cases[] = {
        {"1.9", "1.10"}, {"0.1.0.0", "0.2"},   {"1.2.3", "1.2.3.1"},
        {"9", "10"},     {"1.999999999", "2"}, {"0.0.0.9", "0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
        const auto older = DottedVersion::Parse(c.older);
        const auto newer = DottedVersion::Parse(c.newer);
        // Stops before the dereferences below if either text failed to parse.
        ASSERT_TRUE(older && newer);
        EXPECT_LT(*older, *newer);
        EXPECT_GT(*newer, *older);
    }
    EXPECT_EQ(DottedVersion::Parse("1.2"), DottedVersion::Parse("1.2.0.0"));
    EXPECT_EQ(DottedVersion::Parse("01.2"), DottedVersion::Parse("1.2"));
}

// Four numbers are the limit, and ten digits are refused where the nine of 999999999 pass above.
TEST(DottedVersionTest, RefusesAnythingElse) {
    for (const char* text : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "v1.2", "1.2.0-beta", " 1.2",
                             "1.2 ", "-1.2", "+1", "1,2", "1234567890", "1.2\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DottedVersion::Parse(text).has_value());
    }
}

}  // namespace
}  // namespace vyra
