/*
 * Fills a buffer from the kernel, carrying on after short reads and interrupted calls; an empty
 * span succeeds without a call.
 */
#include "core/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>

namespace vyra {

bool FillSecureRandom(std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace vyra
