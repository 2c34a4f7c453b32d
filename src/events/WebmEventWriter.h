// Turns a finished event's block files into its WebM file with libavformat's
// WebM muxer: track 1 VP8, track 2 Vorbis when the event has audio, timecodes
// in milliseconds, the cues (video key frames) before the clusters, writing
// application "VyraSource Pro". Called on the camera's network thread, which
// it blocks for the whole build; stateless, so calls for different events may
// run on different threads.
#pragma once

#include <string>

namespace vyra {

// Builds basePath + ".webm" from basePath + ".raw" and, when audioChannels >
// 0, the laced Vorbis headers of basePath + ".hdr". The file is written as
// basePath + ".tmp" and renamed into place once complete, so a ".webm" is
// always whole and no ".tmp" remains on any path. Refused: sizes, channel
// counts and rates outside RecordingInfo::IsBuildable, a missing ".raw", a
// missing, oversized or malformed ".hdr" with audio. While copying blocks: a
// non-key block more than 32767 ms after the last key block is left out (a
// key block never is), empty blocks are left out, audio blocks are left out
// of an event without audio, blocks of any track but 2 go to track 1, and a
// timecode not after the previous one of its track becomes 1 ms after it
// (the muxer refuses timestamps that go back, decoders complain of equal
// ones). True when the ".webm" was written completely.
bool FinalizeWebmEvent(const std::string& basePath, int width, int height, int audioChannels,
                       int sampleRate);

}  // namespace vyra
