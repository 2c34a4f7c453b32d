// Where usage-analytics reports go: named custom events with ordered
// attributes, and crash-log lines kept for a later crash report. PXAnalytics
// hands every report to the installed sink. Implementations are safe from any
// thread and never send anything over the network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vyra {

// A text, an integer or a floating-point number.
using AnalyticsValue = std::variant<std::string, int64_t, double>;
// Attributes in the order they were added.
using AnalyticsAttributes = std::vector<std::pair<std::string, AnalyticsValue>>;

class AnalyticsSink {
public:
    virtual ~AnalyticsSink();

    virtual void Event(std::string_view name, const AnalyticsAttributes& attributes) = 0;
    virtual void LogLine(std::string_view line) = 0;
    // Returns once every report so far is stored; a sink that stores at
    // once need not override it.
    virtual void Flush();
    // The folder for crash reports, beside the sink's own file; empty (the
    // default) when the session should not install a crash reporter.
    virtual std::filesystem::path CrashReportFolder() const;
};

}  // namespace vyra
