/*
 * Collects reply bytes until the HTTP header ends or the cap is reached, then reads the status
 * from the first line. Feed keeps its state between chunks, and Reset must come before a parser is
 * used for another reply.
 */
#include "capture/PTZReplyParser.h"

#include <algorithm>
#include <cstring>

#include "capture/MJPEGResponseParser.h"

namespace vyra {

void PTZReplyParser::Reset() {
    m_buffer.Free();
    m_scan = 0;
    m_complete = false;
    m_status = -1;
}

bool PTZReplyParser::Feed(const uint8_t* data, size_t length) {
    if (m_complete || length == 0)
        return m_complete;
    // Nothing past the header's cap is kept.
    const size_t room = kMaxHeaderBytes - m_buffer.Length();
    // Cannot wrap below zero: a full buffer has already set m_complete, so room is at least 1
    // here.
    m_buffer.Append(data, static_cast<unsigned>(std::min(length, room)));
    const uint8_t* bytes = m_buffer.Data();
    const size_t buffered = m_buffer.Length();
    const size_t end = FindHttpHeaderEnd(bytes, buffered, m_scan);
    if (end == static_cast<size_t>(-1) && buffered < kMaxHeaderBytes)
        return false;
    m_complete = true;
    if (end != static_cast<size_t>(-1)) {
        const void* lineEnd = std::memchr(bytes, '\n', end);
        size_t lineLength = static_cast<size_t>(static_cast<const uint8_t*>(lineEnd) - bytes);
        if (lineLength > 0 && bytes[lineLength - 1] == '\r')
            --lineLength;
        // Copies the line out before Free, since bytes points into m_buffer.
        m_status = ParseHttpStatus(std::string(reinterpret_cast<const char*>(bytes), lineLength));
    }
    m_buffer.Free();
    return true;
}

}  // namespace vyra
