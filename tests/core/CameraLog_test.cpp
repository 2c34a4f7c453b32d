/*
 * Checks the two halves of a camera's log output: Write() puts the camera number before the text,
 * and OneLine() turns text from outside into a single line of limited length.
 */
#include "core/CameraLog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "support/SystemLogCapture.h"

namespace vyra {
namespace {

TEST(CameraLogTest, LinesNameTheCamera) {
    test::SystemLogCapture log;
    CameraLog::Write(LOG_INFO, 7, "recording started");
    EXPECT_EQ(std::vector<std::string>{"camera 7: recording started"}, log.Lines());
}

TEST(CameraLogTest, OutsideTextBecomesOneBoundedLine) {
    // The cap counts bytes of text, not the dots added after a cut: "abcdefgh" with a cap of 5
    // gives 8 bytes. Each control byte becomes one space, so CR LF gives two.
    const struct {
        const char* name;
        std::string text;
        size_t maxBytes;
        std::string line;
    } cases[] = {
        {"plain", "Quota Exceeded - Try later.", 200, "Quota Exceeded - Try later."},
        {"line breaks and controls", "a\r\nb\tc\x1b[31md\x7f", 200, "a  b c [31md "},
        {"a NUL inside", std::string("a\0b", 3), 200, "a b"},
        {"cut at the cap", "abcdefgh", 5, "abcde..."},
        // "é" is two bytes: the cut does not split it.
        {"cut before a split sequence", "abcd\xc3\xa9", 5, "abcd..."},
        {"exactly the cap", "abcde", 5, "abcde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.line, CameraLog::OneLine(c.text, c.maxBytes));
    }
    EXPECT_EQ(CameraLog::kMaxOutsideText + 3, CameraLog::OneLine(std::string(10000, 'x')).size());
}

}  // namespace
}  // namespace vyra
