/*
 * Writes lines of several kinds through a LogRateLimiter on a manual clock and compares what
 * reaches the captured system log. Time moves only through Advance(), so the window's edge can be
 * hit exactly.
 */
#include "core/LogRateLimiter.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/ManualClock.h"
#include "support/SystemLogCapture.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class LogRateLimiterTest : public ::testing::Test {
protected:
    ManualClock m_clock;
    test::SystemLogCapture m_log;
    // Allows camera 2 three lines of a kind per 60 seconds. Declared last, so it is destroyed
    // before the clock and the log it uses.
    std::unique_ptr<LogRateLimiter> m_limiter =
        std::make_unique<LogRateLimiter>(2, m_clock, 3, 60s);
};

TEST_F(LogRateLimiterTest, EachKindGetsItsLinesPerWindowAndOneCountOfTheRest) {
    for (int i = 0; i < 5; ++i) m_limiter->Write(LOG_INFO, "connect", "c" + std::to_string(i));
    m_limiter->Write(LOG_INFO, "refused", "r0");
    EXPECT_EQ((Lines{"camera 2: c0", "camera 2: c1", "camera 2: c2", "camera 2: r0"}),
              m_log.Lines());

    // Still the first window, a second before its end.
    m_clock.Advance(59s);
    // The third line left out, after c3 and c4, hence the 3 in the count below.
    m_limiter->Write(LOG_INFO, "connect", "c5");
    EXPECT_EQ(4u, m_log.Lines().size());

    // The window is over: the count of what was left out, then the line.
    m_clock.Advance(1s);
    m_log.Clear();
    m_limiter->Write(LOG_INFO, "connect", "c6");
    m_limiter->Write(LOG_INFO, "connect", "c7");
    EXPECT_EQ(
        (Lines{"camera 2: 3 more \"connect\" lines suppressed", "camera 2: c6", "camera 2: c7"}),
        m_log.Lines());
}

// Four "disconnect" lines exceed the limit by one. Three "refused" lines just fit, so that kind
// gets no count.
TEST_F(LogRateLimiterTest, WhatIsStillSuppressedIsCountedWhenTheLimiterGoes) {
    for (int i = 0; i < 4; ++i) m_limiter->Write(LOG_INFO, "disconnect", "d");
    for (int i = 0; i < 3; ++i) m_limiter->Write(LOG_INFO, "refused", "r");
    m_log.Clear();
    m_limiter.reset();
    EXPECT_EQ((Lines{"camera 2: 1 more \"disconnect\" lines suppressed"}), m_log.Lines());
}

}  // namespace
}  // namespace vyra
