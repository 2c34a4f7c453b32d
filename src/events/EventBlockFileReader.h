// Reads an event's ".raw" file from its start, block after block, through
// one large buffer: a block's data is handed out in place, so a block costs
// neither a system call nor an allocation; one read refills the buffer when
// it runs out, and a block larger than the buffer grows it. The blocks are
// EventBlockRecord's, refused as EventBlockRecord::Read refuses them.
//
// Used by one thread at a time (finalisation on the camera's network
// thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyra {

class EventBlockFileReader {
public:
    static constexpr size_t kBufferSize = size_t{1} << 20;

    struct Block {
        uint64_t track = 0;
        uint64_t timecode = 0;
        bool key = false;
        // Valid until the next call of Next.
        const uint8_t* data = nullptr;
        uint32_t length = 0;
    };

    EventBlockFileReader() = default;
    ~EventBlockFileReader();
    EventBlockFileReader(const EventBlockFileReader&) = delete;
    EventBlockFileReader& operator=(const EventBlockFileReader&) = delete;

    // false when the file cannot be opened.
    bool Open(const std::string& path);
    // The next block; false at the end of the file, for a block cut short
    // and for a malformed one (what follows it is not read).
    bool Next(Block& block);

private:
    // At least count bytes from m_at are in the buffer; false when the file
    // holds fewer.
    bool Have(size_t count);
    size_t Buffered() const { return m_end - m_at; }

    int m_fd = -1;
    std::vector<uint8_t> m_buffer;
    size_t m_at = 0;
    size_t m_end = 0;
    // Bytes of the file not read into the buffer yet.
    uint64_t m_unread = 0;
};

}  // namespace vyra
