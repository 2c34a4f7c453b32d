// The table of contents of one event: what a viewer needs to play it block by
// block, and, serialised, the "ped" data the cloud receives with the video.
// Built on the camera's network thread (from a finished WebM file, or live by
// the recorder); a deep-copying value type without synchronisation.
//
// Serialised form, every integer 32-bit little-endian, no padding:
//   name             uint32 length, then the bytes (no NUL)
//   width, height, duration (s)
//   block sizes      uint32 count n, then n int32
//   block positions  uint32 count, then int32 each
//   block timecodes  uint32 count, then int32 each (ms)
//   video flags      uint32 count, then one byte each, 1 or 0
//   key indices      uint32 count k, then k int32
//   key timecodes    uint32 count, then int32 each (ms)
//   codec private    uint32 length, then the bytes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"

namespace vyra {

class EventIndex {
public:
    // Empties every field.
    void Clear();
    // The serialised form above; empty when it would not fit a ByteBuffer.
    ByteBuffer Serialize() const;
    // Replaces the index by the serialised form in bytes. False, with the
    // index cleared, when the input is short, holds bytes past its end, or
    // is inconsistent: key lists of different lengths, or positions,
    // timecodes and flags that are present but not one per block.
    bool Deserialize(const ByteBuffer& bytes);

    bool operator==(const EventIndex& other) const = default;

    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t duration = 0;  // whole seconds
    std::vector<int32_t> blockSizes;
    std::vector<int32_t> keyBlockIndices;
    std::vector<int32_t> keyTimecodes;
    ByteBuffer codecPrivate;  // laced Vorbis headers; empty without audio
    // Finished events only (the live index leaves them empty):
    std::vector<int32_t> blockPositions;  // file position of each frame's data
    std::vector<int32_t> blockTimecodes;  // ms from the file's start
    std::vector<bool> videoFlags;         // block on track 1
};

}  // namespace vyra
