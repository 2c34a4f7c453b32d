// Fuzz input as an in-memory file (memfd) with a path, for readers that
// open files by name; and the fuzzers' assertion.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyra::fuzz {

inline void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

class MemoryFile {
public:
    MemoryFile(const char* name, const uint8_t* data, size_t size) {
        m_fd = memfd_create(name, MFD_CLOEXEC);
        size_t done = 0;
        while (m_fd >= 0 && done < size) {
            const ssize_t wrote = write(m_fd, data + done, size - done);
            if (wrote <= 0)
                break;
            done += static_cast<size_t>(wrote);
        }
        m_ok = m_fd >= 0 && done == size;
    }
    ~MemoryFile() {
        if (m_fd >= 0)
            close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool Ok() const { return m_ok; }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd = -1;
    bool m_ok = false;
};

}  // namespace vyra::fuzz
