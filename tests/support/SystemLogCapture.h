// Collects the lines written to the system log while it lives (through
// SystemLog's test sink), and checks that none of them holds a secret.
// Lines may come from any thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/HexText.h"
#include "platform/SystemLog.h"

namespace vyra::test {

class SystemLogCapture {
public:
    SystemLogCapture() {
        SystemLog::SetSinkForTesting([this](int, std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~SystemLogCapture() { SystemLog::SetSinkForTesting({}); }
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // The lines that start with prefix (e.g. "camera 2: viewer").
    std::vector<std::string> LinesStartingWith(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

    // No line holds text (a password), case-insensitively.
    void ExpectNoText(std::string_view text) const {
        ASSERT_FALSE(text.empty());
        for (const std::string& line : Lines()) {
            EXPECT_EQ(Lower(line).find(Lower(text)), std::string::npos) << line;
        }
    }
    // No line holds the bytes (a hash or key), raw or as hex in either case.
    void ExpectNoBytes(const ByteBuffer& bytes) const {
        ASSERT_GT(bytes.Length(), 0u);
        ExpectNoText(std::string_view(reinterpret_cast<const char*>(bytes.Data()), bytes.Length()));
        ExpectNoText(HexString(bytes));
    }

private:
    static std::string Lower(std::string_view text) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower;
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace vyra::test
