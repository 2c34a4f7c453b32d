#include "core/TimeHelpers.h"

namespace vyra {

int64_t TimeDiffMs(timeval a, timeval b) {
    const int64_t seconds = static_cast<int64_t>(a.tv_sec) - static_cast<int64_t>(b.tv_sec);
    const int64_t micros = static_cast<int64_t>(a.tv_usec) - static_cast<int64_t>(b.tv_usec);
    return (seconds * 1000000 + micros) / 1000;
}

}  // namespace vyra
