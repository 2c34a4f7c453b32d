// The test node's command line:
//   vyra-testnode [--size WxH] [--ca-file PEM] [--log FILE] [DEFAULTS_FILE]
// DEFAULTS_FILE is the defaults file to run from (else the standard one under
// $XDG_CONFIG_HOME); --size sets the test pattern's frame size (640x480 by
// default; both sides even, within the pixel buffer's caps); --ca-file is a
// certificate bundle the HTTP client trusts instead of the system's (a test
// cloud server's); --log appends every system-log line to FILE (else they go
// to standard error). A plain value type.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vyra::test {

class TestNodeOptions {
public:
    static constexpr const char* kUsage = "usage: vyra-testnode [--size WxH] [--ca-file PEM] [--log FILE] [DEFAULTS_FILE]";

    // nullopt, with a one-line reason in error, when the arguments (without
    // the program name) are not usable.
    static std::optional<TestNodeOptions> Parse(const std::vector<std::string>& arguments,
                                                std::string& error);

    int width = 640;
    int height = 480;
    std::optional<std::filesystem::path> defaultsFile;
    std::string caFile;
    std::string logFile;
};

}  // namespace vyra::test
