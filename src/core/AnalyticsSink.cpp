#include "core/AnalyticsSink.h"

namespace vyra {

AnalyticsSink::~AnalyticsSink() = default;

void AnalyticsSink::Flush() {}

std::filesystem::path AnalyticsSink::CrashReportFolder() const {
    return {};
}

}  // namespace vyra
