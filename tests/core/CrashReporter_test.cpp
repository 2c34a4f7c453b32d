// The crash reporter in real child processes: each run of vyra_crash_helper
// starts the analytics session in a private state folder, writes crash-log
// lines and dies (or exits); the tests read what it left there.
#include "core/CrashReporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestFolders.h"

namespace vyra {
namespace {

// A glob: '#' is one digit, '*' any run of characters, the rest as is.
bool Matches(std::string_view text, std::string_view pattern) {
    if (pattern.empty())
        return text.empty();
    if (pattern[0] == '*')
        return Matches(text, pattern.substr(1)) ||
               (!text.empty() && Matches(text.substr(1), pattern));
    if (text.empty())
        return false;
    const bool same = pattern[0] == '#' ? text[0] >= '0' && text[0] <= '9' : text[0] == pattern[0];
    return same && Matches(text.substr(1), pattern.substr(1));
}

struct ChildEnd {
    pid_t pid = -1;
    int signal = 0;     // the signal that ended it, 0 when it exited
    int exitCode = -1;  // when it exited
};

class CrashReporterTest : public ::testing::Test {
protected:
    std::filesystem::path StateFolder() const { return m_home.Path() / "VyraSource"; }

    // Runs the helper with XDG_STATE_HOME in the temporary folder and no
    // core dump.
    ChildEnd RunHelper(const std::string& how, const std::vector<std::string>& lines) const {
        std::vector<std::string> arguments = {VYRA_CRASH_HELPER, how};
        arguments.insert(arguments.end(), lines.begin(), lines.end());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string home = m_home.Path().string();
        ChildEnd end;
        end.pid = fork();
        if (end.pid == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            setenv("XDG_STATE_HOME", home.c_str(), 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        if (end.pid < 0 || waitpid(end.pid, &status, 0) != end.pid)
            return end;
        if (WIFSIGNALED(status))
            end.signal = WTERMSIG(status);
        if (WIFEXITED(status))
            end.exitCode = WEXITSTATUS(status);
        return end;
    }

    // Names of the files in the state folder that match the glob.
    std::vector<std::string> FilesMatching(const std::string& pattern) const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(StateFolder(), error)) {
            const std::string name = entry.path().filename().string();
            if (Matches(name, pattern))
                names.push_back(name);
        }
        return names;
    }

    std::string Read(const std::string& name) const {
        std::ifstream file(StateFolder() / name);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    test::TempFolder m_home{"vyra-crash"};
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The part of a report after the heading up to the next empty line or the end.
std::vector<std::string> Section(const std::string& report, const std::string& heading) {
    const size_t start = report.find("\n" + heading + "\n");
    if (start == std::string::npos)
        return {};
    const size_t from = start + heading.size() + 2;
    const size_t to = report.find("\n\n", from);
    return Lines(report.substr(from, to == std::string::npos ? std::string::npos : to - from));
}

struct CrashCase {
    const char* how;
    int signal;
    const char* name;
};

TEST_F(CrashReporterTest, EachFatalSignalLeavesOneReportWithTheLinesBeforeIt) {
    const CrashCase cases[] = {
        {"segv", SIGSEGV, "SIGSEGV"},     {"abort", SIGABRT, "SIGABRT"},
        {"overflow", SIGSEGV, "SIGSEGV"}, {"raise-7", SIGBUS, "SIGBUS"},
        {"raise-8", SIGFPE, "SIGFPE"},    {"raise-4", SIGILL, "SIGILL"},
    };
    static_assert(SIGBUS == 7 && SIGFPE == 8 && SIGILL == 4);
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.how);
        std::filesystem::remove_all(StateFolder());
        const ChildEnd end = RunHelper(c.how, {"Tab Selected - Camera", "before the crash"});
        // The default action ended it, as it would have without a reporter.
        ASSERT_EQ(end.signal, c.signal);

        const auto reports = FilesMatching("crash-########T######Z-" + std::to_string(end.pid) +
                                           "-" + c.name + ".txt");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(FilesMatching("crash-*").size(), 1u);
        EXPECT_EQ(std::filesystem::status(StateFolder() / reports[0]).permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        const std::string report = Read(reports[0]);
        const auto head = Lines(report.substr(0, report.find("\n\n")));
        ASSERT_EQ(head.size(), 5u) << report;
        EXPECT_EQ(head[0], "VyraSource crash report");
        EXPECT_TRUE(Matches(head[1], "Version: #*.#*.#*.#*")) << head[1];
        EXPECT_EQ(head[2], "Signal: " + std::to_string(c.signal) + " " + c.name);
        EXPECT_EQ(head[3], "Process: " + std::to_string(end.pid));
        EXPECT_TRUE(Matches(head[4], "Time: ####-##-##T##:##:##Z")) << head[4];
        EXPECT_GE(Section(report, "Backtrace:").size(), 2u) << report;
        EXPECT_EQ(Section(report, "Crash log:"),
                  (std::vector<std::string>{"Tab Selected - Camera", "before the crash"}));
    }
}

// The helper exports its symbols, so the frames name its functions.
TEST_F(CrashReporterTest, TheBacktraceReachesBackToMain) {
    ASSERT_EQ(RunHelper("segv", {}).signal, SIGSEGV);
    const auto reports = FilesMatching("crash-*.txt");
    ASSERT_EQ(reports.size(), 1u);
    std::string frames;
    for (const auto& frame : Section(Read(reports[0]), "Backtrace:")) frames += frame + "\n";
    EXPECT_NE(frames.find("vyra_crash_helper(main+0x"), std::string::npos) << frames;
}

TEST_F(CrashReporterTest, TheReportKeepsOnlyTheLastLinesEachOnOneLine) {
    std::vector<std::string> lines;
    for (int i = 0; i < 98; ++i) lines.push_back("line " + std::to_string(i));
    // 255 ASCII bytes and a two-byte letter that would end past the limit.
    const std::string longLine = std::string(255, 'x') + "\xc3\xa9" + "tail";
    lines.push_back(longLine);
    lines.push_back("one\ntwo\rthree");
    ASSERT_EQ(RunHelper("abort", lines).signal, SIGABRT);

    const auto reports = FilesMatching("crash-*.txt");
    ASSERT_EQ(reports.size(), 1u);
    std::vector<std::string> expected;
    for (size_t i = lines.size() - CrashReporter::kLineCount; i < 98; ++i)
        expected.push_back(lines[i]);
    expected.push_back(std::string(255, 'x'));
    expected.push_back("one two three");
    EXPECT_EQ(Section(Read(reports[0]), "Crash log:"), expected);
}

TEST_F(CrashReporterTest, TheNextLaunchRecordsEachReportOnce) {
    ASSERT_EQ(RunHelper("abort", {"first run"}).signal, SIGABRT);
    ASSERT_EQ(RunHelper("segv", {"second run"}).signal, SIGSEGV);
    const auto crashed = FilesMatching("crash-*.txt");
    ASSERT_EQ(crashed.size(), 2u);

    ASSERT_EQ(RunHelper("exit", {}).exitCode, 0);
    ASSERT_EQ(RunHelper("exit", {}).exitCode, 0);

    const auto recorded = FilesMatching("crash-*.reported.txt");
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(FilesMatching("crash-*").size(), 2u);
    std::vector<std::string> events;
    for (const auto& line : Lines(Read("analytics.jsonl"))) {
        const auto document = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << line;
        if (document.value("event", "") == "Crash Report")
            events.push_back(document["attributes"].dump());
    }
    // Oldest first; the names carry the crash time, so order them the same way.
    std::vector<std::string> names = recorded;
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& name : names) {
        const std::string signal =
            name.find("SIGABRT") != std::string::npos ? "SIGABRT" : "SIGSEGV";
        expected.push_back(nlohmann::json({{"Report", name}, {"Signal", signal}}).dump());
    }
    EXPECT_EQ(events, expected);
    // The recorded reports keep their text for the user.
    for (const auto& name : recorded) EXPECT_NE(Read(name).find("run\n"), std::string::npos);
}

}  // namespace
}  // namespace vyra
