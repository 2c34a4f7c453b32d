/*
 * Appends one key frame entry as three encoded integers, stopping at the first write that fails.
 */
#include "events/KeyFrameEntry.h"

#include "events/Ebml.h"

namespace vyra {

bool KeyFrameEntry::Write(FILE* stream) const {
    return EBML::WriteEncodedUInt(blockIndex, stream) && EBML::WriteEncodedUInt(timecode, stream) &&
           EBML::WriteEncodedUInt(rawOffset, stream);
}

}  // namespace vyra
