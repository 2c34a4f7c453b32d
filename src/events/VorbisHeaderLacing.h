// The Vorbis header layout of Matroska codec private data, used for an
// event's ".hdr" file, its WebM audio track and the live event index:
//   1 byte        number of packets - 1
//   Xiph lacing   the size of every packet but the last: one 0xFF per whole
//                 255, then a byte with the remainder (255 is FF 00)
//   packets       one after another
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ByteBuffer.h"

namespace vyra {

// Largest ".hdr" file taken as codec private data.
inline constexpr uint32_t kMaxVorbisHeaderLength = 256 * 1024;

// The laced packets; empty for no packets, more than 256, or a total above
// what a ByteBuffer holds.
ByteBuffer LaceVorbisHeaders(const std::vector<ByteBuffer>& packets);

// The reverse of LaceVorbisHeaders: false (packets emptied) when the bytes do
// not split into whole packets exactly, the last one holding the rest.
bool UnlaceVorbisHeaders(const ByteBuffer& laced, std::vector<ByteBuffer>& packets);

// Whether laced holds a usable Vorbis header set: at most
// kMaxVorbisHeaderLength bytes, three non-empty packets that are the
// identification (1), comment (3) and setup (5) headers, each starting with
// its type byte and "vorbis".
bool IsVorbisHeaderSet(const ByteBuffer& laced);

}  // namespace vyra
