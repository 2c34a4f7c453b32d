#include "events/EventTrimmingOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/CameraSettings.h"
#include "events/EventFiles.h"

namespace vyra {
namespace {

constexpr int64_t kBytesPerMegabyte = 1000000;  // the limit is in decimal megabytes

// The size of a regular file of the folder, without following a link; a
// name that cannot be opened or is not a regular file (for example a link
// swapped in after the scan) gives nothing and does not count.
std::optional<int64_t> RegularFileSize(int folderFd, const std::string& name) {
    // O_NONBLOCK: a FIFO swapped in must not hang the trim.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular)
        return std::nullopt;
    return static_cast<int64_t>(status.st_size);
}

// unlinkat never follows a link, so a link swapped in would lose only itself;
// the check keeps even that from happening to anything but a regular file.
void RemoveRegularFile(int folderFd, const std::string& name) {
    struct stat status {};
    if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode))
        return;
    ::unlinkat(folderFd, name.c_str(), 0);  // a failed deletion is ignored
}

}  // namespace

EventTrimmingOperation::EventTrimmingOperation(int cameraIndex) : m_cameraIndex(cameraIndex) {}

void EventTrimmingOperation::Main() {
    const std::string folder = EventsFolderPath(m_cameraIndex);
    std::vector<std::string> names = ListEventFiles(folder, "webm");
    // Event names are times, so byte order puts the newest first.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) > 0;
    });
    const int64_t limit =
        static_cast<int64_t>(CameraSettings(m_cameraIndex).motionEventsFolderLimit) *
        kBytesPerMegabyte;

    // Names are resolved against the folder opened once, so a change of the
    // folder's path during the walk cannot redirect the deletions.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    int64_t total = 0;
    bool deleting = false;
    for (const std::string& name : names) {
        if (!deleting) {
            const std::optional<int64_t> size = RegularFileSize(folderFd, name);
            if (!size)
                continue;
            total += *size;
            deleting = total > limit;
            if (!deleting)
                continue;
        }
        RemoveRegularFile(folderFd, name);
    }
    ::close(folderFd);
}

}  // namespace vyra
