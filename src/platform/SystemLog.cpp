#include "platform/SystemLog.h"

#include <syslog.h>

#include <climits>
#include <memory>
#include <mutex>

namespace vyra {
namespace {

using Sink = std::function<void(int, std::string_view)>;

std::mutex& SinkMutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

// Held by shared pointer so a sink can be replaced while another thread is
// still inside the old one.
std::shared_ptr<const Sink>& CurrentSink() {
    static auto* const sink = new std::shared_ptr<const Sink>;
    return *sink;
}

}  // namespace

void SystemLog::Write(int priority, std::string_view text) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(SinkMutex());
        sink = CurrentSink();
    }
    if (sink) {
        (*sink)(priority, text);
        return;
    }
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("VyraSource", LOG_PID, LOG_USER); });
    const int length = text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size());
    syslog(priority, "%.*s", length, text.data());
}

void SystemLog::SetSinkForTesting(std::function<void(int, std::string_view)> sink) {
    std::shared_ptr<const Sink> replacement;
    if (sink)
        replacement = std::make_shared<const Sink>(std::move(sink));
    std::lock_guard lock(SinkMutex());
    CurrentSink().swap(replacement);
    // The old sink is released after the lock, in replacement's destructor.
}

}  // namespace vyra
