// An analytics sink that keeps every report in memory, in arrival order, for
// tests to read back. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/AnalyticsSink.h"

namespace vyra {

class MemoryAnalyticsSink final : public AnalyticsSink {
public:
    struct RecordedEvent {
        std::string name;
        AnalyticsAttributes attributes;
    };
    // One report: an event (isEvent, text is its name) or a crash-log line.
    struct Entry {
        bool isEvent = false;
        std::string text;
        AnalyticsAttributes attributes;
    };

    void Event(std::string_view name, const AnalyticsAttributes& attributes) override;
    void LogLine(std::string_view line) override;

    // Copies, so readers never race the writers.
    std::vector<Entry> Entries() const;
    std::vector<RecordedEvent> Events() const;
    std::vector<std::string> Lines() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}  // namespace vyra
