#include "core/FileAnalyticsSink.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/Utf8Text.h"
#include "platform/AppPaths.h"
#include "platform/SystemLog.h"

namespace vyra {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::string Bounded(std::string_view text) {
    return Utf8PrefixBytes(text, FileAnalyticsSink::kMaxTextBytes);
}

OrderedJson AttributesJson(const AnalyticsAttributes& attributes) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [name, value] : attributes) {
        std::visit(
            [&, &name = name](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                    object[Bounded(name)] = Bounded(v);
                } else {
                    object[Bounded(name)] = v;
                }
            },
            value);
    }
    return object;
}

// One line with its newline; empty if the document cannot be written.
std::string LineText(const OrderedJson& document) {
    try {
        return document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + '\n';
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

FileAnalyticsSink::FileAnalyticsSink() : FileAnalyticsSink(AppPaths::StateDir() / kFileName) {}

FileAnalyticsSink::FileAnalyticsSink(std::filesystem::path file, const Clock& clock)
    : m_file(std::move(file)), m_clock(clock), m_writer("analytics-write") {}

FileAnalyticsSink::~FileAnalyticsSink() {
    Flush();
    if (m_fd >= 0)
        close(m_fd);
}

void FileAnalyticsSink::Event(std::string_view name, const AnalyticsAttributes& attributes) {
    OrderedJson document = OrderedJson::object();
    document["time"] = TimeStamp();
    document["event"] = Bounded(name);
    document["attributes"] = AttributesJson(attributes);
    Enqueue(LineText(document));
}

void FileAnalyticsSink::LogLine(std::string_view line) {
    OrderedJson document = OrderedJson::object();
    document["time"] = TimeStamp();
    document["log"] = Bounded(line);
    Enqueue(LineText(document));
}

std::filesystem::path FileAnalyticsSink::CrashReportFolder() const {
    return m_file.parent_path();
}

void FileAnalyticsSink::Flush() {
    m_writer.Sync([] {});
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ"
std::string FileAnalyticsSink::TimeStamp() const {
    using namespace std::chrono;
    const Clock::WallTime now = m_clock.Now();
    const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    auto millis = (sinceEpoch - seconds).count();
    if (millis < 0) {  // times before 1970 round down
        seconds -= std::chrono::seconds(1);
        millis += 1000;
    }
    const std::time_t time = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    if (gmtime_r(&time, &utc) == nullptr)
        return {};
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                     utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                     utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text)
        return {};
    return std::string(text, static_cast<size_t>(length));
}

void FileAnalyticsSink::Enqueue(std::string line) {
    if (line.empty())
        return;
    m_writer.Async([this, line = std::move(line)] { Write(line); });
}

void FileAnalyticsSink::Write(const std::string& line) {
    if (m_fd < 0 && !Open())
        return;
    for (;;) {
        const ssize_t written = write(m_fd, line.data(), line.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            ReportFailure("cannot write", errno);
        } else if (static_cast<size_t>(written) != line.size()) {
            ReportFailure("short write to", ENOSPC);
        }
        return;
    }
}

bool FileAnalyticsSink::Open() {
    if (!AppPaths::EnsureDirectory(m_file.parent_path(), 0700)) {
        ReportFailure("cannot create the folder of", ENOTDIR);
        return false;
    }
    m_fd = open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        ReportFailure("cannot open", errno);
        return false;
    }
    return true;
}

// Analytics must never disturb the application: one line in the system log,
// then silence.
void FileAnalyticsSink::ReportFailure(const std::string& what, int error) {
    if (m_reportedFailure)
        return;
    m_reportedFailure = true;
    SystemLog::Write(LOG_WARNING,
                     "Analytics: " + what + " " + m_file.string() + ": " + std::strerror(error));
}

}  // namespace vyra
