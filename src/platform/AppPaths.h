// Where the application keeps its files: XDG configuration, state and videos
// folders, and the folder of the running executable (the bundle). Read from
// the environment on every call, so tests can override them.
// Safe from any thread (as long as no thread changes the environment).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace vyra {

class AppPaths {
public:
    // $XDG_CONFIG_HOME/VyraSource, else ~/.config/VyraSource.
    static std::filesystem::path ConfigDir();
    // $XDG_STATE_HOME/VyraSource, else ~/.local/state/VyraSource.
    static std::filesystem::path StateDir();
    // XDG_VIDEOS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (a leading $HOME
    // expanded), else ~/Videos.
    static std::filesystem::path VideosDir();
    // $VYRA_BUNDLE_PATH if set, else the folder of /proc/self/exe; empty when
    // neither is known.
    static std::filesystem::path BundlePath();

    // Creates the folder and any missing parents with the given mode; true
    // when the path is a directory afterwards. Existing folders keep their mode.
    static bool EnsureDirectory(const std::filesystem::path& path, mode_t mode = 0700);
};

}  // namespace vyra
