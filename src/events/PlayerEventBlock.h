// One block of an event handed to a viewer for playback: a VP8 frame or a
// Vorbis packet with its place in the event. Made and consumed on the
// camera's network thread; a value type.
#pragma once

#include <cstdint>

#include "core/ByteBuffer.h"

namespace vyra {

struct PlayerEventBlock {
    ByteBuffer data;         // the frame's bytes
    int32_t blockIndex = 0;  // index among all blocks of the event, from 0
    bool video = false;      // the block is on track 1
    int64_t timecode = 0;    // ms from the event's start
};

}  // namespace vyra
