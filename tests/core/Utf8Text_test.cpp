#include "core/Utf8Text.h"

#include <gtest/gtest.h>

namespace vyra {
namespace {

struct CutCase {
    const char* text;
    size_t limit;
    const char* byBytes;       // Utf8PrefixBytes(text, limit)
    const char* byCodePoints;  // Utf8PrefixCodePoints(text, limit)
};

TEST(Utf8TextTest, CutsNeverSplitASequence) {
    const CutCase cases[] = {
        {"abc", 2, "ab", "ab"},
        {"abc", 5, "abc", "abc"},
        {"a\xc3\xa9z", 2, "a", "a\xc3\xa9"},  // é: two bytes
        {"\xe2\x82\xac\xe2\x82\xac", 4, "\xe2\x82\xac", "\xe2\x82\xac\xe2\x82\xac"},  // €: three
        {"\xf0\x9f\x93\xb7x", 1, "", "\xf0\x9f\x93\xb7"},                             // four bytes
        {"\xffz", 1, "\xff", "\xff"},              // a stray byte counts alone
        {"\xe2\x82z", 2, "\xe2\x82", "\xe2\x82"},  // a truncated sequence: two strays
        {"", 3, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8PrefixBytes(c.text, c.limit), c.byBytes);
        EXPECT_EQ(Utf8PrefixCodePoints(c.text, c.limit), c.byCodePoints);
    }
}

}  // namespace
}  // namespace vyra
