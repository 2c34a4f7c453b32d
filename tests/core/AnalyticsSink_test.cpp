/*
 * Checks two sinks that take analytics events and log lines from several threads: one keeps them
 * in memory, the other appends each report to a file as a line of JSON. The file tests share a
 * fixture with a fresh folder and a clock that moves only by hand, which makes exact timestamps
 * comparable. They hand reports to a sink, flush or destroy it, and then look at what is on disk,
 * since a report need not be in the file before that. Writer threads are joined before results are
 * counted.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/FileAnalyticsSink.h"
#include "core/MemoryAnalyticsSink.h"
#include "platform/ManualClock.h"
#include "platform/SystemLog.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty vector, so a missing file fails the callers' line
// counts. getline drops the '\n' itself.
std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
// gives 0, which matches neither 0600 nor 0700.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(MemoryAnalyticsSinkTest, KeepsReportsInOrderFromManyThreads) {
    MemoryAnalyticsSink sink;
    constexpr int kThreads = 4;
    constexpr int kReports = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs; sink can be a
        // reference because the threads are joined before it goes away.
        threads.emplace_back([&sink, t] {
            for (int i = 0; i < kReports; ++i) {
                sink.Event("E" + std::to_string(t), {{"i", int64_t{i}}});
                sink.LogLine("L" + std::to_string(t) + " " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(sink.Entries().size(), 2u * kThreads * kReports);
    std::map<std::string, int64_t> next;
    for (const auto& event : sink.Events()) {
        ASSERT_EQ(event.attributes.size(), 1u);
        // A name seen for the first time starts at 0, so each thread's events must carry 0, 1, 2
        // and so on. Threads may mix freely; a lost or swapped report within one thread fails
        // here.
        EXPECT_EQ(event.attributes[0].second, AnalyticsValue(next[event.name]++));
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next["E" + std::to_string(t)], kReports);
    EXPECT_EQ(sink.Lines().size(), size_t{kThreads * kReports});
    sink.Clear();
    EXPECT_TRUE(sink.Entries().empty());
}

class FileAnalyticsSinkTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with an empty
    // root. The parent folders of m_file do not exist yet; the sink has to create them.
    void SetUp() override {
        m_root = m_temp.Path();
        ASSERT_FALSE(m_root.empty());
        m_file = m_root / "state" / "VyraSource" / "analytics.jsonl";
    }
    // Both settings are process-wide and would reach the next test. TearDown also runs when an
    // ASSERT has left the test body early.
    void TearDown() override {
        SystemLog::SetSinkForTesting(nullptr);
        unsetenv("XDG_STATE_HOME");
    }

    test::TempFolder m_temp{"vyra-analytics"};
    fs::path m_root;
    fs::path m_file;
    ManualClock m_clock;  // 2024-01-01 00:00:00 UTC
};

TEST_F(FileAnalyticsSinkTest, WritesOneJsonLinePerReport) {
    {
        FileAnalyticsSink sink(m_file, m_clock);
        sink.Event("Camera Counts", {{"Total Camera Count", int64_t{5}},
                                     {"Name", std::string("HD Webcam")},
                                     {"Frame Rate", 30.0},
                                     {"A Last Key", std::string("stays last")}});
        // 61234 ms turn 00:00:00.000 into 00:01:01.234. The first event must keep the earlier
        // stamp even if it has not been written yet, so the time belongs to the call, not to the
        // write.
        m_clock.Advance(61234ms);
        sink.LogLine("Tab Selected - Camera");
        sink.Event("Clicked Help", {});
        sink.Flush();
        EXPECT_EQ(ModeOf(m_file), 0600u);
        EXPECT_EQ(ModeOf(m_file.parent_path()), 0700u);
    }
    // "A Last Key" would sort first but must stay last, and 30.0 must keep its fraction so that it
    // still reads as a floating-point number.
    const std::vector<std::string> expected = {
        R"({"time":"2024-01-01T00:00:00.000Z","event":"Camera Counts","attributes":)"
        R"({"Total Camera Count":5,"Name":"HD Webcam","Frame Rate":30.0,"A Last Key":"stays last"}})",
        R"({"time":"2024-01-01T00:01:01.234Z","log":"Tab Selected - Camera"})",
        R"({"time":"2024-01-01T00:01:01.234Z","event":"Clicked Help","attributes":{}})",
    };
    const std::vector<std::string> lines = ReadLines(m_file);
    EXPECT_EQ(lines, expected);
    for (const std::string& line : lines) {
        const OrderedJson parsed = OrderedJson::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line;
        EXPECT_EQ(parsed.dump(), line);  // key order survives a round trip
    }
    EXPECT_EQ(OrderedJson::parse(lines[0])["attributes"]["Frame Rate"].get<double>(), 30.0);

    // A later sink appends to what is there.
    {
        // There is no Flush here: the end of the scope destroys the sink, and the line must be in
        // the file by then.
        FileAnalyticsSink sink(m_file, m_clock);
        sink.LogLine("again");
    }
    const std::vector<std::string> appended = ReadLines(m_file);
    ASSERT_EQ(appended.size(), 4u);
    EXPECT_EQ(OrderedJson::parse(appended[3])["log"], "again");
}

TEST_F(FileAnalyticsSinkTest, DefaultFileIsInTheStateFolder) {
    setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
    FileAnalyticsSink sink;
    EXPECT_EQ(sink.File(), m_file);
    sink.LogLine("hello");
    sink.Flush();
    EXPECT_EQ(ReadLines(m_file).size(), 1u);
}

TEST_F(FileAnalyticsSinkTest, OddTextsStayValidJson) {
    FileAnalyticsSink sink(m_file, m_clock);
    // 0xff occurs nowhere in valid UTF-8, and the 0xc3 in the next report starts a two-byte
    // character that never ends. Each becomes U+FFFD, the bytes ef bf bd.
    sink.LogLine("bad \xff byte");
    sink.Event("Video Capture Device", {{"Name", std::string("quote \" and \n newline \xc3")}});
    sink.LogLine(std::string(FileAnalyticsSink::kMaxTextBytes - 1, 'x') + "\xe2\x82\xac tail");
    sink.Flush();

    const std::vector<std::string> lines = ReadLines(m_file);
    ASSERT_EQ(lines.size(), 3u);  // the newline inside a text is escaped
    std::vector<OrderedJson> parsed;
    for (const std::string& line : lines) {
        parsed.push_back(OrderedJson::parse(line, nullptr, false));
        ASSERT_FALSE(parsed.back().is_discarded()) << line;
    }
    EXPECT_EQ(parsed[0]["log"], "bad \xef\xbf\xbd byte");
    EXPECT_EQ(parsed[1]["attributes"]["Name"], "quote \" and \n newline \xef\xbf\xbd");
    // Cut before the euro sign that would cross the limit.
    EXPECT_EQ(parsed[2]["log"], std::string(FileAnalyticsSink::kMaxTextBytes - 1, 'x'));
}

// Two threads share one sink and a third writes through a second sink on the
// same file, as another process would; long lines make a split write show.
TEST_F(FileAnalyticsSinkTest, ConcurrentWritersNeverInterleave) {
    constexpr int kReports = 300;
    const std::string padding(3000, 'p');
    FileAnalyticsSink shared(m_file, m_clock);
    FileAnalyticsSink other(m_file, m_clock);
    const auto writer = [&](FileAnalyticsSink& sink, int id) {
        for (int i = 0; i < kReports; ++i) {
            sink.Event("Writer", {{"id", int64_t{id}}, {"i", int64_t{i}}, {"pad", padding}});
            sink.LogLine(std::to_string(id) + ":" + std::to_string(i) + ":" + padding);
        }
    };
    // std::thread copies its arguments, so std::ref is needed to make the first two threads use
    // the same sink.
    std::thread a(writer, std::ref(shared), 0);
    std::thread b(writer, std::ref(shared), 1);
    std::thread c(writer, std::ref(other), 2);
    a.join();
    b.join();
    c.join();
    shared.Flush();
    other.Flush();

    const std::vector<std::string> lines = ReadLines(m_file);
    ASSERT_EQ(lines.size(), 3u * 2 * kReports);
    int64_t nextEvent[3] = {};
    int64_t lineCount[3] = {};
    for (const std::string& line : lines) {
        const OrderedJson parsed = OrderedJson::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line.substr(0, 200);
        if (parsed.contains("event")) {
            const int64_t id = parsed["attributes"]["id"].get<int64_t>();
            // The id indexes the arrays below, so it is checked first.
            ASSERT_TRUE(id >= 0 && id < 3);
            // Each sink writes in the order it was given the reports.
            EXPECT_EQ(parsed["attributes"]["i"].get<int64_t>(), nextEvent[id]++);
            EXPECT_EQ(parsed["attributes"]["pad"], padding);
        } else {
            const std::string text = parsed["log"].get<std::string>();
            ASSERT_FALSE(text.empty());
            const int id = text[0] - '0';
            ASSERT_TRUE(id >= 0 && id < 3);
            ++lineCount[id];
        }
    }
    for (int id = 0; id < 3; ++id) {
        EXPECT_EQ(nextEvent[id], kReports);
        EXPECT_EQ(lineCount[id], kReports);
    }
}

TEST_F(FileAnalyticsSinkTest, WriteFailuresAreReportedOnce) {
    std::mutex mutex;
    std::vector<std::string> logged;
    // The lock covers a callback that arrives on another thread. The text is copied because a
    // string_view owns nothing.
    SystemLog::SetSinkForTesting([&](int, std::string_view text) {
        std::lock_guard lock(mutex);
        logged.emplace_back(text);
    });
    // The folder cannot be made: a regular file has its name.
    fs::create_directories(m_root / "state");
    std::ofstream(m_root / "state" / "VyraSource") << "in the way";
    {
        FileAnalyticsSink sink(m_file, m_clock);
        // 40 reports are lost, yet a single log entry is expected.
        for (int i = 0; i < 20; ++i) {
            sink.LogLine("lost");
            sink.Event("Lost", {{"i", int64_t{i}}});
        }
        sink.Flush();
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("analytics.jsonl"), std::string::npos) << logged[0];
    EXPECT_FALSE(fs::exists(m_file));
}

}  // namespace
}  // namespace vyra
