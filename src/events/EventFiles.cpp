/*
 * Builds, parses and lists the time-based file names under which a camera's events are stored. One
 * parser decides what counts as an event file name, and both the folder scan and the check of
 * viewer names go through it. A name from MakeEventName is accepted once "." and an extension
 * follow it. Nothing is kept between calls.
 */
#include "events/EventFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/CameraSettings.h"

namespace vyra {

namespace {

// Ends a run of digits early: with an eleventh digit, the separator test meets a digit and the
// name is refused.
constexpr size_t kMaxDigits = 10;
constexpr char kSeparators[] = "--_....";  // after each of the seven numbers

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string EventsFolderPath(int cameraIndex) {
    const CameraSettings settings(cameraIndex);
    const std::string folder = settings.motionEventsFolder + "/" + settings.CameraHash();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string MakeEventName(const Clock& clock) {
    const auto since = clock.Now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    const time_t seconds = static_cast<time_t>(micros / 1000000);
    // Cuts to whole milliseconds without rounding: 89,999 microseconds past the second gives 89,
    // printed as "089".
    const unsigned millis = static_cast<unsigned>((micros % 1000000) / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d_%H.%M.%S", &local);
    // Starts on the terminator strftime left, so the milliseconds continue the same string.
    std::snprintf(text + length, sizeof text - length, ".%03u", millis);
    return text;
}

std::string CloudEventName(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool ParseEventFileName(std::string_view name, std::string_view* extension) {
    size_t at = 0;
    // For "2018-03-04_05.06.07.089.webm" the seven turns consume "2018-", "03-", "04_", "05.",
    // "06.", "07." and "089.", which leaves "webm" as the extension.
    for (const char separator : std::string_view(kSeparators)) {
        const size_t digitsStart = at;
        while (at < name.size() && at - digitsStart < kMaxDigits && name[at] >= '0' &&
               name[at] <= '9')
            ++at;
        if (at == digitsStart || at >= name.size() || name[at] != separator)
            return false;
        ++at;
    }
    const std::string_view rest = name.substr(at);
    if (rest.empty())
        return false;
    for (const char c : rest) {
        if (IsSpace(c) || c == '\0')
            return false;
    }
    if (extension != nullptr)
        *extension = rest;
    return true;
}

std::vector<std::string> ListEventFiles(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return names;
    const int folderFd = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue;
        std::string_view found;
        if (!ParseEventFileName(name, &found))
            continue;
        // For a three-letter extension the fourth character compared is the terminator, so "nfo"
        // matches exactly, while "webm" also accepts "webmx".
        if (std::strncmp(std::string(found).c_str(), extension.c_str(), 4) != 0)
            continue;
        // lstat semantics: a symbolic link is never an event file.
        struct stat status {};
        // Looks the name up relative to the open folder. The descriptor belongs to the directory
        // stream, so closedir ends both.
        if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        names.emplace_back(name);
    }
    ::closedir(directory);
    return names;
}

bool IsViewerEventName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    std::string_view extension;
    // Compares the whole extension, so a "webmx" file that ListEventFiles returns is refused here.
    return ParseEventFileName(name, &extension) && extension == "webm";
}

}  // namespace vyra
