// Demuxes and decodes every frame of a media file with FFmpeg (through
// ffprobe's frame count); a clean file gives exit code 0 and no output, a
// damaged one prints FFmpeg's complaints. ffprobe rather than "ffmpeg -f
// null": ffmpeg re-times decoded frames to a guessed frame rate for its
// output, and its null muxer then flags two frames closer together than
// that rate, an error of the output, not of the file.
#pragma once

#include <filesystem>
#include <string>

#include "support/RunCommand.h"

namespace vyra::test {

inline CommandResult DecodeWithFfmpeg(const std::filesystem::path& file) {
    return RunCommand(
        "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
        "csv=p=0 " +
        ShellQuote(file.string()) + " 2>&1 >/dev/null");
}

}  // namespace vyra::test
