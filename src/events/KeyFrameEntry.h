// One entry of an event's ".key" file, appended by the recorder on the
// camera's network thread for every video key frame. Nothing reads the file;
// it stays part of the event's block files until they are deleted.
//
// On disk: three length-marked integers, in this order.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vyra {

struct KeyFrameEntry {
    uint64_t blockIndex = 0;  // index of the key frame's block among all blocks, from 0
    uint64_t timecode = 0;    // the block's timecode, ms
    uint64_t rawOffset = 0;   // where the block starts in ".raw"

    // False when a write fails.
    bool Write(FILE* stream) const;
};

}  // namespace vyra
