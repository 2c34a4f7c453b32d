/*
 * Records events and log lines as tagged entries in one vector, so their relative arrival order
 * survives; the filtered readers split them apart again by that tag. Each method holds the same
 * mutex for its whole run.
 */
#include "core/MemoryAnalyticsSink.h"

namespace vyra {

void MemoryAnalyticsSink::Event(std::string_view name, const AnalyticsAttributes& attributes) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(Entry{true, std::string(name), attributes});
}

void MemoryAnalyticsSink::LogLine(std::string_view line) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(Entry{false, std::string(line), {}});
}

std::vector<MemoryAnalyticsSink::Entry> MemoryAnalyticsSink::Entries() const {
    std::lock_guard lock(m_mutex);
    // The returned copy is built before the lock is released, because locals are destroyed only
    // after the return value exists.
    return m_entries;
}

std::vector<MemoryAnalyticsSink::RecordedEvent> MemoryAnalyticsSink::Events() const {
    std::lock_guard lock(m_mutex);
    std::vector<RecordedEvent> events;
    for (const Entry& entry : m_entries) {
        if (entry.isEvent)
            events.push_back(RecordedEvent{entry.text, entry.attributes});
    }
    return events;
}

std::vector<std::string> MemoryAnalyticsSink::Lines() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    for (const Entry& entry : m_entries) {
        if (!entry.isEvent)
            lines.push_back(entry.text);
    }
    return lines;
}

void MemoryAnalyticsSink::Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

}  // namespace vyra
