/*
 * Walks a block file through a sliding window: m_at to m_end is the part of m_buffer still to be
 * parsed, m_unread what the file holds beyond it. Open sets these up from the file's size, Next
 * decodes one header and hands out the data behind it, and Have moves and refills the window when
 * it falls short. The size is taken once in Open, so bytes appended later are not seen.
 */
#include "events/EventBlockFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Log.h"
#include "events/Ebml.h"

namespace vyra {

namespace {

// Track, timecode and data length of up to 8 bytes each, and the key byte.
constexpr size_t kLongestHeader = 25;
// Keeps a length within int32_t, so its sum with the header cannot overflow.
constexpr uint64_t kLongestData = INT32_MAX;

}  // namespace

EventBlockFileReader::~EventBlockFileReader() {
    if (m_fd != -1)
        ::close(m_fd);
}

bool EventBlockFileReader::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < 0) {
        ::close(fd);
        return false;
    }
    // The old file goes only after the new one is open and measured, so a failed Open leaves the
    // reader as it was.
    if (m_fd != -1)
        ::close(m_fd);
    m_fd = fd;
    // The whole file when it is smaller than the buffer.
    m_buffer.resize(static_cast<size_t>(std::min<uint64_t>(kBufferSize, status.st_size)));
    m_at = m_end = 0;
    m_unread = static_cast<uint64_t>(status.st_size);
    return true;
}

bool EventBlockFileReader::Have(size_t count) {
    if (Buffered() >= count)
        return true;
    if (Buffered() + m_unread < count)
        return false;
    // The unparsed bytes move to the front, which invalidates pointers into the buffer; that is
    // why Next computes block.data after its last Have.
    std::memmove(m_buffer.data(), m_buffer.data() + m_at, Buffered());
    m_end -= m_at;
    m_at = 0;
    if (m_buffer.size() < count)
        m_buffer.resize(count);
    while (m_end < count) {
        const size_t room =
            static_cast<size_t>(std::min<uint64_t>(m_buffer.size() - m_end, m_unread));
        const ssize_t got = ::read(m_fd, m_buffer.data() + m_end, room);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 here means the file became shorter than Open found it.
        if (got <= 0)
            return false;
        m_end += static_cast<size_t>(got);
        m_unread -= static_cast<uint64_t>(got);
    }
    return true;
}

bool EventBlockFileReader::Next(Block& block) {
    if (m_fd == -1)
        return false;
    // Near the end of the file fewer bytes than the longest header remain.
    Have(static_cast<size_t>(std::min<uint64_t>(kLongestHeader, Buffered() + m_unread)));
    const uint8_t* p = m_buffer.data() + m_at;
    size_t available = Buffered();
    uint64_t track = 0, timecode = 0, length = 0;
    const int trackLength = EBML::DecodeUInt(p, available, track);
    if (trackLength == 0) {
        LogMessage("error reading track number", 4);
        return false;
    }
    const int timecodeLength = EBML::DecodeUInt(p + trackLength, available - trackLength, timecode);
    if (timecodeLength == 0) {
        LogMessage("error reading timecode", 4);
        return false;
    }
    size_t header = static_cast<size_t>(trackLength + timecodeLength);
    if (available <= header) {
        LogMessage("error reading is key frame", 4);
        return false;
    }
    const bool key = p[header++] != 0;
    const int lengthLength = EBML::DecodeUInt(p + header, available - header, length);
    if (lengthLength == 0) {
        LogMessage("error reading data len", 4);
        return false;
    }
    header += static_cast<size_t>(lengthLength);
    if (length > kLongestData || length > available - header + m_unread ||
        !Have(header + static_cast<size_t>(length))) {
        LogMessage("error reading data", 4);
        return false;
    }
    block.track = track;
    block.timecode = timecode;
    block.key = key;
    block.data = m_buffer.data() + m_at + header;
    block.length = static_cast<uint32_t>(length);
    // m_at moves past the block only on success, so a refused block is met again by the next call.
    m_at += header + static_cast<size_t>(length);
    return true;
}

}  // namespace vyra
