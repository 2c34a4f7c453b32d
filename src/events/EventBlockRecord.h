// One block of an event's ".raw" file: an encoded VP8 frame (track 1) or
// Vorbis packet (track 2) with its timecode. The recorder appends blocks on
// the camera's network thread; finalisation and live playback read them on
// the same thread. A value type without synchronisation.
//
// On disk, with nothing around it:
//   track        length-marked integer
//   timecode     length-marked integer (ms from the event's start)
//   key          1 byte, 1 or 0 (any non-zero byte reads as key)
//   data length  length-marked integer
//   data         data length bytes
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/ByteBuffer.h"

namespace vyra {

class EventBlockRecord {
public:
    EventBlockRecord() = default;
    // data is copied.
    EventBlockRecord(uint64_t track, uint64_t timecode, bool key, const ByteBuffer& data);

    // Appends the block at the stream's position; false when a write fails
    // (a part of the block may have been written).
    bool Write(FILE* stream) const;
    // Reads the next block. On failure returns false, logs which field failed
    // and leaves every field as it was. A data length beyond what is left of
    // the file is refused before anything is allocated.
    bool Read(FILE* stream);

    uint64_t track = 0;
    uint64_t timecode = 0;
    bool key = false;
    ByteBuffer data;
    // Set by Read: file position of the first data byte.
    int64_t dataOffset = 0;
};

}  // namespace vyra
