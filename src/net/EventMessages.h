// The wire forms of the viewers' event messages: the requests a viewer
// sends and the replies the source builds (integers 32-bit big-endian,
// names NUL-terminated):
//   OP_REQUEST_EVENT_LIST        80 alone
//   OP_EVENT_LIST                81, count 4, per entry: name, duration 4,
//                                size 4
//   OP_REQUEST_EVENT_THUMBNAIL   82, name, optional picture side 4
//   OP_EVENT_THUMBNAIL           83, name, JPEG length n 4, n bytes
//   OP_REQUEST_PLAYER_EVENT_INFO 84, name
//   OP_PLAYER_EVENT_INFO         85, name, width 4, height 4, duration 4,
//                                codec private length c 4, c bytes, block
//                                count n 4, n sizes 4, key count k 4, k
//                                times (block index 4, timecode ms 4)
//   OP_REQUEST_PLAYER_EVENT_BLOCK_DATA 86, name, first 4, count 4
//   OP_PLAYER_EVENT_BLOCK_DATA   87, name, block count m 4, per block:
//                                index 4, video 1, timecode 4 (low 32 bits),
//                                length d 4, d bytes
//   OP_DELETE_EVENT              88, name
//   OP_DELETE_ALL_EVENTS         89 alone
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "events/EventIndex.h"
#include "events/EventRecorder.h"
#include "events/PlayerEventBlock.h"

namespace vyra {

struct EventRequest {
    uint8_t op = 0;
    std::string name;             // empty for the list and delete-all requests
    std::optional<int32_t> side;  // thumbnail: the picture side when sent
    uint32_t first = 0;           // block data
    uint32_t count = 0;
};

// nullopt for an opcode that is not an event request, a name without its
// NUL inside the message, or a first or count field past the end.
std::optional<EventRequest> ParseEventRequest(const ByteBuffer& message);

// Entries in order while the message stays within maxLength.
ByteBuffer BuildEventList(const std::vector<EventListEntry>& entries,
                          size_t maxLength = SIZE_MAX);
ByteBuffer BuildEventThumbnail(const std::string& name, const ByteBuffer& picture);
ByteBuffer BuildPlayerEventInfo(const EventIndex& index);
// Blocks in order while the message stays within maxLength; the first block
// always goes in.
ByteBuffer BuildPlayerEventBlockData(const std::string& name,
                                     const std::vector<PlayerEventBlock>& blocks, size_t maxLength,
                                     size_t* blocksTaken = nullptr);

}  // namespace vyra
