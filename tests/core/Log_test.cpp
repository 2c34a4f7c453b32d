/*
 * Separates the log calls that discard their text from those that pass it to the system log, and
 * checks how printf-style text is built. The writing calls end in SystemLog at LOG_DEBUG, where a
 * test sink collects them.
 */
#include "core/Log.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/SystemLog.h"

namespace vyra {
namespace {

// No sink is installed here, so this shows only that odd levels and null texts are accepted.
// LogSinkTest checks that nothing comes out.
TEST(LogTest, EntryPointsWriteNothingAtAnyLevel) {
    for (const int level : {-1, 0, 4, 5, 6, 1000}) LogMessage("message", level);
    LogMessage(nullptr, 4);
    LogTrace("trace");
    LogTrace(nullptr);
}

TEST(LogTest, FormatsShortAndLongTexts) {
    EXPECT_EQ(FormatLogTextOf("camera %d: %s", 3, "ready"), "camera 3: ready");
    // Around the 256-byte stack buffer: the last text that fits and the first that does not.
    for (const size_t length : {size_t{255}, size_t{256}, size_t{257}, size_t{5000}}) {
        const std::string text(length, 'x');
        EXPECT_EQ(FormatLogTextOf("%s", text.c_str()), text) << length;
    }
    EXPECT_EQ(FormatLogTextOf("%s", ""), "");
}

TEST(LogTest, TextsAboveOneMebibyteAreReplaced) {
    const std::string limit(kMaxLogTextLength, 'y');
    EXPECT_EQ(FormatLogTextOf("%s", limit.c_str()), limit);
    // One character over the limit replaces the whole text; it is not cut to length.
    EXPECT_EQ(FormatLogTextOf("%s!", limit.c_str()), "L::ogV ERROR: Input too large for output");
}

class LogSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemLog::SetSinkForTesting([this](int priority, std::string_view text) {
            m_lines.emplace_back(priority, std::string(text));
        });
    }
    // The sink captures this, so it must be removed before the fixture and its m_lines are
    // destroyed.
    void TearDown() override { SystemLog::SetSinkForTesting({}); }

    std::vector<std::pair<int, std::string>> m_lines;
};

TEST_F(LogSinkTest, OnlyTheWritingEntryPointsReachTheSystemLog) {
    LogMessage("message", 4);
    LogTrace("trace");
    EXPECT_TRUE(m_lines.empty());

    FormatLogMessage("camera %d of %s", 2, "3");
    WriteLogLine("plain line");
    WriteLogLine(nullptr);
    // A null line adds no entry, hence two entries for three calls.
    const std::vector<std::pair<int, std::string>> expected = {{LOG_DEBUG, "camera 2 of 3"},
                                                               {LOG_DEBUG, "plain line"}};
    EXPECT_EQ(m_lines, expected);
}

}  // namespace
}  // namespace vyra
