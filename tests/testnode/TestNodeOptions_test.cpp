#include "testnode/TestNodeOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyra::test {
namespace {

TEST(TestNodeOptionsTest, ReadsSizeAndDefaultsFile) {
    const struct {
        std::vector<std::string> arguments;
        int width;
        int height;
        const char* file;  // null: none given
        const char* caFile = "";
        const char* logFile = "";
    } cases[] = {
        {{}, 640, 480, nullptr},
        {{"/tmp/d.json"}, 640, 480, "/tmp/d.json"},
        {{"--size", "320x240", "d.json"}, 320, 240, "d.json"},
        {{"d.json", "--size", "2x2"}, 2, 2, "d.json"},
        {{"--size", "16384x4096"}, 16384, 4096, nullptr},
        {{"-"}, 640, 480, "-"},
        {{"--ca-file", "/tmp/ca.pem", "d.json"}, 640, 480, "d.json", "/tmp/ca.pem"},
        {{"--log", "/tmp/log.txt", "--ca-file", "c.pem"}, 640, 480, nullptr, "c.pem", "/tmp/log.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::string error;
        const std::optional<TestNodeOptions> options = TestNodeOptions::Parse(c.arguments, error);
        ASSERT_TRUE(options.has_value()) << error;
        EXPECT_EQ(options->width, c.width);
        EXPECT_EQ(options->height, c.height);
        EXPECT_EQ(options->caFile, c.caFile);
        EXPECT_EQ(options->logFile, c.logFile);
        ASSERT_EQ(options->defaultsFile.has_value(), c.file != nullptr);
        if (c.file != nullptr) {
            EXPECT_EQ(*options->defaultsFile, c.file);
        }
    }
}

TEST(TestNodeOptionsTest, RefusesWhatItCannotServe) {
    const std::vector<std::string> cases[] = {
        {"--size"},
        {"--size", "641x480"},  // odd: no 4:2:0 frame
        {"--size", "640x0"},
        {"--size", "640"},
        {"--size", "x480"},
        {"--size", "-640x480"},
        {"--size", "640x480x2"},
        {"--size", "16386x2"},        // a side over the cap
        {"--size", "16384x16384"},    // over 64 Mpx
        {"--size", "99999999999x2"},  // would overflow
        {"--frames", "3"},
        {"--ca-file"},
        {"--ca-file", ""},
        {"--log"},
        {"a.json", "b.json"},
        {""},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        std::string error;
        EXPECT_FALSE(TestNodeOptions::Parse(arguments, error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace vyra::test
