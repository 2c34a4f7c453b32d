// Decodes a media file with ffmpeg, stopping at the first error; a clean
// file gives exit code 0 and no output. The frames keep their own time
// stamps ("passthrough"): ffmpeg's default re-timing to a guessed frame rate
// would flag two frames closer together than that rate as an error of the
// null output, not of the file.
#pragma once

#include <filesystem>
#include <string>

#include "support/RunCommand.h"

namespace vyra::test {

inline CommandResult DecodeWithFfmpeg(const std::filesystem::path& file) {
    return RunCommand("ffmpeg -nostdin -v error -xerror -i '" + file.string() +
                      "' -fps_mode passthrough -f null - 2>&1");
}

}  // namespace vyra::test
