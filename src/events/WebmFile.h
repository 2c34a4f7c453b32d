// Reading finished event WebM files with libwebm's parser over its
// FileReader: the facts the event list, thumbnails and the cloud ask for, and
// the walk over every block that the event index is built from. Each answer
// stops parsing as soon as it is known (duration after the segment
// information, sizes and codec private after the tracks). Every function
// opens and closes the file itself unless it is handed an open one. Safe from
// any thread; the recorder and viewer sessions call them on the camera's
// network thread.
//
// Outside sizes are bounded: no element may claim bytes past the end of the
// file, a frame is at most kMaxWebmFrameLength bytes, a picture side at most
// kMaxWebmSide.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "core/ByteBuffer.h"

namespace vyra {

inline constexpr uint32_t kMaxWebmFrameLength = 4 * 1024 * 1024;
inline constexpr int kMaxWebmSide = 16384;

// The segment duration in whole seconds (truncated); 0 when the file cannot
// be read or has no segment information.
int GetWebmDuration(const std::string& path);
// The file's length in bytes (at most INT32_MAX); 0 when it cannot be opened.
int GetWebmFileLength(const std::string& path);
// The size of the first video track; false when there is none, the file
// cannot be read, or a side is 0 or above kMaxWebmSide.
bool GetWebmVideoSize(const std::string& path, int& width, int& height);
// Frame 0 of the first block of the first cluster, which must be on the first
// video track; empty otherwise.
ByteBuffer GetWebmFirstKeyFrame(const std::string& path);
// Codec private of the first audio track; empty when there is none or it is
// longer than the Vorbis header cap.
ByteBuffer GetWebmAudioCodecPrivate(const std::string& path);

// One block met by ScanWebmFrames.
struct WebmFrame {
    uint64_t track = 0;
    bool key = false;       // key SimpleBlock, or BlockGroup without references
    int64_t timecode = 0;   // ms from the file's start, within int32
    uint64_t position = 0;  // file position of the frame's first byte
    uint32_t length = 0;    // at most kMaxWebmFrameLength
};

// The facts a whole-file walk finds besides the blocks, with the bounds of
// the functions above (0 and empty when missing or out of bounds).
struct WebmFacts {
    int width = 0;
    int height = 0;
    int duration = 0;
    ByteBuffer audioCodecPrivate;
};

// Walks every block of an open WebM file in file order, handing each to
// onFrame, which returns false to stop the walk. True only when the walk
// reached the end of the file undamaged: an EBML header of a WebM or
// Matroska document, a segment, one frame per block, the bounds above, and
// onFrame never stopping. facts are filled as far as the walk got. The
// stream's position is left anywhere; the stream stays open.
bool ScanWebmFrames(FILE* file, WebmFacts& facts,
                    const std::function<bool(const WebmFrame&)>& onFrame);

}  // namespace vyra
