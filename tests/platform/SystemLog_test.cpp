/*
 * Tests that log lines go to a replaceable sink, or to syslog when none is set. The sink is shared
 * by the whole process and called on the writing thread, so it has to lock its own data, and each
 * test clears it before its locals go away.
 */
#include "platform/SystemLog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vyra {
namespace {

TEST(SystemLogTest, SinkReceivesEveryLineFromEveryThread) {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
    SystemLog::SetSinkForTesting([&](int priority, std::string_view text) {
        std::lock_guard lock(mutex);
        // Copied into a string, because the view need not stay valid after the call.
        lines.emplace_back(priority, std::string(text));
    });

    SystemLog::Write(LOG_ERR, "first");
    // The view ends after 11 characters without a terminator, so its length has to be respected.
    SystemLog::Write(LOG_INFO, std::string_view("second line, cut here", 11));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) SystemLog::Write(LOG_DEBUG, "from a thread");
        });
    }
    for (auto& thread : threads) thread.join();
    SystemLog::SetSinkForTesting(nullptr);
    SystemLog::Write(LOG_DEBUG, "to syslog, not the sink");

    // 2 lines from this thread and 4 times 100 from the others; the one written after the sink was
    // cleared is missing.
    ASSERT_EQ(lines.size(), 402u);
    EXPECT_EQ(lines[0], std::make_pair(LOG_ERR, std::string("first")));
    EXPECT_EQ(lines[1], std::make_pair(LOG_INFO, std::string("second line")));
    EXPECT_EQ(lines[401], std::make_pair(LOG_DEBUG, std::string("from a thread")));
}

TEST(SystemLogTest, ReplacingTheSinkWhileAnotherThreadWritesIsSafe) {
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) SystemLog::Write(LOG_DEBUG, "racing");
    });
    for (int i = 0; i < 200; ++i) {
        // Reading this after an early release would touch freed memory, so a sink must stay alive
        // while a call to it runs.
        auto kept = std::make_shared<int>(i);  // destroyed with the old sink
        SystemLog::SetSinkForTesting([kept](int, std::string_view) { (void)*kept; });
    }
    writer.join();
    SystemLog::SetSinkForTesting(nullptr);
}

}  // namespace
}  // namespace vyra
