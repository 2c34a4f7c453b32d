/*
 * Checks two static helpers of AutoConfigRouter with literal inputs: one sorts address texts into
 * private and not private, the other turns a text into a printable one of limited length.
 */
#include "net/AutoConfigRouter.h"

#include <gtest/gtest.h>

#include <string>

namespace vyra {
namespace {

TEST(AutoConfigRouterTest, PrivateAddressTable) {
    struct Case {
        const char* address;
        bool isPrivate;
    };
    // Both edges of 172.16 to 172.31 are covered, and the cut-off texts "172." and "192.168" must
    // count as not private.
    const Case cases[] = {
        {"192.168.0.1", true}, {"192.168.255.255", true},
        {"10.0.0.1", true},    {"10.1.2.3", true},
        {"172.16.0.1", true},  {"172.31.255.255", true},
        {"172.15.0.1", false}, {"172.32.0.1", false},
        {"172.1.0.1", false},  {"192.169.0.1", false},
        {"100.10.0.1", false}, {"5.0.0.1", false},
        {"8.8.8.8", false},    {"", false},
        {"172.", false},       {"1.10.0.1", false},
        {"192.168", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoConfigRouter::IsPrivateAddress(c.address), c.isPrivate) << c.address;
    EXPECT_FALSE(AutoConfigRouter::IsPrivateAddress(nullptr));
}

TEST(AutoConfigRouterTest, RouterTextBecomesPlainBoundedText) {
    EXPECT_EQ(AutoConfigRouter::PlainText("5.0.0.1"), "5.0.0.1");
    // Newline, escape and 0xff each become one question mark, so nine input bytes give nine
    // characters.
    EXPECT_EQ(AutoConfigRouter::PlainText("a\nb\x1b[31m\xff"), "a?b?[31m?");
    EXPECT_EQ(AutoConfigRouter::PlainText(nullptr), "");
    const std::string longText(500, 'x');
    EXPECT_EQ(AutoConfigRouter::PlainText(longText.c_str()).size(),
              AutoConfigRouter::kMaxRouterText);
}

}  // namespace
}  // namespace vyra
