// The byte side of the pan/tilt request: the camera's reply, fed in chunks
// cut anywhere, is complete once its header has ended. Any status ends the
// command, so only the end is looked for; a reply whose header has not ended
// within kMaxHeaderBytes ends it as well, and nothing beyond that is kept.
// Used by one thread; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ByteBuffer.h"

namespace vyra {

class PTZReplyParser {
public:
    static constexpr uint32_t kMaxHeaderBytes = 65536;

    void Reset();
    // Adds bytes; true once the reply is complete (then further bytes are
    // ignored).
    bool Feed(const uint8_t* data, size_t length);
    bool IsComplete() const { return m_complete; }
    // The status line's status (see ParseHttpStatus); -1 until complete or
    // for a header that never ended.
    int Status() const { return m_status; }

private:
    ByteBuffer m_buffer;
    size_t m_scan = 0;
    bool m_complete = false;
    int m_status = -1;
};

}  // namespace vyra
