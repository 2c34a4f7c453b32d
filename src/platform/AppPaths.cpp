/*
 * Works out the per-user folders for configuration, state and videos, finds the folder of the
 * running program, and creates directories on request. Each lookup tries the environment or the
 * user's settings first and falls back to a path under the home directory; the program folder
 * falls back to the executable's own link. The lookups create nothing, so a caller that needs a
 * folder to exist passes the result to EnsureDirectory.
 */
#include "platform/AppPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vyra {
namespace {

constexpr const char* kAppFolder = "VyraSource";
// user-dirs.dirs is a few lines; anything much larger is not one.
constexpr std::streamsize kMaxUserDirsSize = 64 * 1024;

// A variable set to the empty string counts as unset, so callers take their fallback and may read
// the first character unchecked.
std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// XDG base directories must be absolute; a relative one is ignored.
std::optional<std::filesystem::path> XdgDir(const char* name) {
    auto value = Env(name);
    if (!value || (*value)[0] != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path Home() {
    if (auto home = Env("HOME"))
        return *home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when there is no fixed limit; that, or a size above 1 MiB, selects
    // 16384 bytes. The strings in entry point into this buffer, so the path has to be built before
    // it goes away.
    std::vector<char> buffer(size > 0 && size <= 1 << 20 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr)
        return result->pw_dir;
    return "/";
}

std::filesystem::path ConfigHome() {
    if (auto dir = XdgDir("XDG_CONFIG_HOME"))
        return *dir;
    return Home() / ".config";
}

// Reads XDG_VIDEOS_DIR="..." from user-dirs.dirs: the value is either
// absolute or starts with $HOME.
std::optional<std::filesystem::path> VideosDirFromUserDirs() {
    std::ifstream file(ConfigHome() / "user-dirs.dirs");
    if (!file)
        return std::nullopt;
    constexpr std::string_view kKey = "XDG_VIDEOS_DIR=";
    std::optional<std::filesystem::path> found;
    std::string line;
    std::streamsize consumed = 0;
    // The size is checked before each line, counting one byte for its newline, so reading stops
    // after the line that reaches the limit.
    while (consumed < kMaxUserDirsSize && std::getline(file, line)) {
        consumed += static_cast<std::streamsize>(line.size()) + 1;
        std::string_view text(line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (text.substr(0, kKey.size()) != kKey)
            continue;
        text.remove_prefix(kKey.size());
        if (text.size() < 2 || text.front() != '"')
            continue;
        const size_t close = text.find('"', 1);
        if (close == std::string_view::npos)
            continue;
        std::string value(text.substr(1, close - 1));
        constexpr std::string_view kHome = "$HOME";
        // The character after $HOME has to be a slash or the end. With home /home/u, "$HOME/Films"
        // becomes /home/u/Films, while "$HOMEX/Films" stays as it is and fails the absolute test
        // below. A rejected line leaves an earlier match in place.
        if (value.compare(0, kHome.size(), kHome) == 0 &&
            (value.size() == kHome.size() || value[kHome.size()] == '/')) {
            value = Home().string() + value.substr(kHome.size());
        }
        if (!value.empty() && value[0] == '/')
            found = std::filesystem::path(value);  // the last assignment wins
    }
    return found;
}

}  // namespace

std::filesystem::path AppPaths::ConfigDir() {
    return ConfigHome() / kAppFolder;
}

std::filesystem::path AppPaths::StateDir() {
    if (auto dir = XdgDir("XDG_STATE_HOME"))
        return *dir / kAppFolder;
    return Home() / ".local" / "state" / kAppFolder;
}

std::filesystem::path AppPaths::VideosDir() {
    if (auto dir = VideosDirFromUserDirs())
        return *dir;
    return Home() / "Videos";
}

std::filesystem::path AppPaths::BundlePath() {
    if (auto path = Env("VYRA_BUNDLE_PATH"))
        return *path;
    std::error_code error;
    // On Linux this link names the running executable, whatever the working directory is. If it
    // can't be read, the result is an empty path, which EnsureDirectory refuses.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return exe.parent_path();
}

bool AppPaths::EnsureDirectory(const std::filesystem::path& path, mode_t mode) {
    if (path.empty())
        return false;
    struct stat info {};
    // stat follows symbolic links, so a link to a directory is accepted. An existing directory
    // keeps its mode.
    if (stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (errno != ENOENT)
        return false;
    // Missing parents are created first, with the same mode. The recursion ends at an existing
    // folder, at the root, which is its own parent, or at a relative path with no parent. For
    // "a/b/" the parent is "a/b", so the last mkdir finds the folder already there and the EEXIST
    // check accepts it.
    const auto parent = path.parent_path();
    if (!parent.empty() && parent != path && !EnsureDirectory(parent, mode))
        return false;
    if (mkdir(path.c_str(), mode) == 0) {
        // The umask may have taken bits away; the folder gets exactly mode.
        return chmod(path.c_str(), mode) == 0;
    }
    // Another thread or process may have created it meanwhile.
    return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace vyra
