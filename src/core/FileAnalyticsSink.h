// The application's analytics sink: appends one JSON line per event or
// crash-log line to AppPaths::StateDir()/"analytics.jsonl". Nothing is sent
// over the network.
//
// Line format (UTF-8, one JSON object per line, keys in this order):
//   {"time":"2024-01-01T00:00:00.000Z","event":"<name>","attributes":{...}}
//   {"time":"2024-01-01T00:00:00.000Z","log":"<line>"}
// "time" is the wall-clock time of the report in UTC. Attribute values are
// JSON strings, integers or numbers, in the order they were added. Texts are
// cut to kMaxTextBytes on a UTF-8 boundary; invalid UTF-8 is replaced by
// U+FFFD.
//
// Thread-safe. Callers only format the line; a writer thread of the sink
// appends it, so a report never waits for the disk (callers may hold a core
// lock). The file (0600, folder 0700) is opened O_APPEND and each line goes
// out in one write(2), so lines of concurrent writers, also of other
// processes, never interleave. Write failures are reported once to the
// system log and otherwise dropped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/AnalyticsSink.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace vyra {

class FileAnalyticsSink final : public AnalyticsSink {
public:
    static constexpr const char* kFileName = "analytics.jsonl";
    static constexpr size_t kMaxTextBytes = 8192;

    // Writes to AppPaths::StateDir() / kFileName.
    FileAnalyticsSink();
    // clock gives the time stamps; it must outlive the sink.
    explicit FileAnalyticsSink(std::filesystem::path file, const Clock& clock = Clock::System());
    // Writes what was reported before, then closes the file.
    ~FileAnalyticsSink() override;
    FileAnalyticsSink(const FileAnalyticsSink&) = delete;
    FileAnalyticsSink& operator=(const FileAnalyticsSink&) = delete;

    void Event(std::string_view name, const AnalyticsAttributes& attributes) override;
    void LogLine(std::string_view line) override;
    // The folder of the file.
    std::filesystem::path CrashReportFolder() const override;

    // Returns once every line reported so far is written (or dropped).
    void Flush() override;

    const std::filesystem::path& File() const { return m_file; }

private:
    std::string TimeStamp() const;
    void Enqueue(std::string line);
    // Writer thread only.
    void Write(const std::string& line);
    bool Open();
    void ReportFailure(const std::string& what, int error);

    const std::filesystem::path m_file;
    const Clock& m_clock;
    int m_fd = -1;                   // writer thread only
    bool m_reportedFailure = false;  // writer thread only
    SerialQueue m_writer;            // last: its thread uses the members above
};

}  // namespace vyra
