// Test scaffolding: runs a shell command (an outside oracle such as sha1sum,
// jq or jpeginfo) and returns what it printed with its exit status.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace vyra::test {

struct CommandResult {
    std::string output;  // standard output, unchanged
    int exitCode = -1;   // -1 when the command could not run or did not exit
};

// The text as one single-quoted shell word, whatever it holds.
inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace vyra::test
