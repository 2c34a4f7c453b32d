/*
 * Replaces FFmpeg's process-wide log callback with an empty function; call_once makes simultaneous
 * first callers wait until it is set.
 */
#include "media/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace vyra {

namespace {

void DiscardFfmpegLog(void*, int, const char*, va_list) {}

}  // namespace

void InstallFfmpegLogFilter() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(DiscardFfmpegLog); });
}

}  // namespace vyra
