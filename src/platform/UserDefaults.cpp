/*
 * Keeps preferences as one JSON object in memory and saves it as a whole to a file guarded by a
 * lock file. Getters and setters work on m_values under m_mutex and never touch the disk; Load and
 * Synchronize move the document between memory and file. Both take m_writeMutex first and m_mutex
 * second, and hold m_mutex just for the swap or copy, so slow disk work does not stall readers.
 * Change counters tell Synchronize whether there is anything to save.
 */
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/AppPaths.h"
#include "platform/Base64.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"

namespace vyra {
namespace {

using nlohmann::json;

// Marks binary data, which JSON cannot hold: the bytes become Base64 text in an object with this
// single key.
constexpr const char* kDataKey = "$data";
// Preferences are a few kilobytes; a larger file is refused unread.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

void LogError(const std::string& what, const std::filesystem::path& path, int error) {
    SystemLog::Write(LOG_ERR,
                     "UserDefaults: " + what + " " + path.string() + ": " + std::strerror(error));
}

// An exclusive flock on the lock file for as long as it lives.
class FileLock {
public:
    // Blocks until other holders let go. The lock has a file of its own because a save replaces
    // the preferences file by rename, and a lock on that file would stay with the old inode.
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and the lock with
    // it.
    explicit FileLock(const std::filesystem::path& path) {
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_error = errno;
                close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (m_fd >= 0)
            close(m_fd);  // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return m_fd >= 0; }
    int Error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

// write may take fewer bytes than offered: after 4 of 10, the next round offers the remaining 6.
// On failure errno still holds the cause, which WriteDocument reads.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

bool IsDataWrapper(const json& value) {
    return value.is_object() && value.size() == 1 && value.contains(kDataKey);
}

// Any number but zero is true, so 0.5 is true; strings, null and containers give no value.
std::optional<bool> BoolFrom(const json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_unsigned())
        return value.get<uint64_t>() != 0;
    if (value.is_number_integer())
        return value.get<int64_t>() != 0;
    if (value.is_number_float())
        return value.get<double>() != 0.0;
    return std::nullopt;
}

// nlohmann's is_number_integer also holds for unsigned values, so the unsigned test must come
// first; otherwise 2^63 would turn into a negative number.
std::optional<int64_t> IntegerFrom(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Out of range (or NaN) has no int64 value; converting it would be undefined.
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        if (!(number > -kLimit - 1024.0 && number < kLimit))
            return std::nullopt;
        // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

std::string TimeStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(Clock::System().Now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string(text, length);
}

}  // namespace

// The static is initialised once while other callers wait, so nobody gets the object before Load
// has returned.
UserDefaults& UserDefaults::Standard() {
    // Never destroyed: other threads may still read preferences at exit.
    static UserDefaults* const defaults = [] {
        auto* created = new UserDefaults(AppPaths::ConfigDir() / "defaults.json");
        created->Load();
        return created;
    }();
    return *defaults;
}

// Reads nothing yet; Load does that. A bare name such as prefs.json gets the folder "." so that
// the folder can be opened and listed. The other two paths are built from m_file, so it must be
// declared before them in the class.
UserDefaults::UserDefaults(std::filesystem::path file)
    : m_file(std::move(file)),
      m_folder(m_file.has_parent_path() ? m_file.parent_path() : std::filesystem::path(".")),
      m_lockFile(m_file.string() + ".lock") {}

// --- reads -----------------------------------------------------------------

std::optional<nlohmann::json> UserDefaults::Object(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return *found;
}

std::optional<bool> UserDefaults::Bool(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    return found == m_values.end() ? std::nullopt : BoolFrom(*found);
}

std::optional<int64_t> UserDefaults::Integer(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    return found == m_values.end() ? std::nullopt : IntegerFrom(*found);
}

std::optional<double> UserDefaults::Double(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    return found == m_values.end() ? std::nullopt : DoubleFromValue(*found);
}

std::optional<std::string> UserDefaults::String(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    return found == m_values.end() ? std::nullopt : StringFromValue(*found);
}

// Grows with each Set that alters a value, each Remove that finds its key and each Load that
// replaces the values, so two equal readings mean nothing changed between them.
uint64_t UserDefaults::ChangeCount() const {
    std::lock_guard lock(m_mutex);
    return m_changes;
}

std::optional<bool> UserDefaults::BoolFromValue(const nlohmann::json& value) {
    return BoolFrom(value);
}

std::optional<int64_t> UserDefaults::IntegerFromValue(const nlohmann::json& value) {
    return IntegerFrom(value);
}

// Unlike Bool and Integer, this does not convert booleans. Integers are converted: 3 gives 3.0.
std::optional<double> UserDefaults::DoubleFromValue(const nlohmann::json& value) {
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

std::optional<std::string> UserDefaults::StringFromValue(const nlohmann::json& value) {
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::vector<uint8_t>> UserDefaults::Data(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    return found == m_values.end() ? std::nullopt : DataFromValue(*found);
}

std::optional<nlohmann::json> UserDefaults::Array(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    if (found == m_values.end() || !found->is_array())
        return std::nullopt;
    return *found;
}

std::optional<nlohmann::json> UserDefaults::Dictionary(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    // A data wrapper is also a JSON object, but it belongs to Data and is not handed out as a
    // dictionary.
    if (found == m_values.end() || !found->is_object() || IsDataWrapper(*found))
        return std::nullopt;
    return *found;
}

// --- writes ----------------------------------------------------------------

void UserDefaults::Set(std::string key, nlohmann::json value) {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    if (found != m_values.end() && *found == value)
        return;  // unchanged: keeps Synchronize from rewriting the file
    m_values[std::move(key)] = std::move(value);
    ++m_changes;
}

void UserDefaults::SetBool(std::string key, bool value) {
    Set(std::move(key), json(value));
}

void UserDefaults::SetInteger(std::string key, int64_t value) {
    Set(std::move(key), json(value));
}

void UserDefaults::SetDouble(std::string key, double value) {
    Set(std::move(key), json(value));
}

void UserDefaults::SetString(std::string key, std::string value) {
    Set(std::move(key), json(std::move(value)));
}

void UserDefaults::SetData(std::string key, const uint8_t* data, size_t length) {
    Set(std::move(key), DataValue(data, length));
}

void UserDefaults::Remove(std::string_view key) {
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return;
    m_values.erase(found);
    ++m_changes;
}

nlohmann::json UserDefaults::DataValue(const uint8_t* data, size_t length) {
    return json{{kDataKey, Base64EncodeBytes(data, length)}};
}

std::optional<std::vector<uint8_t>> UserDefaults::DataFromValue(const nlohmann::json& value) {
    if (!IsDataWrapper(value))
        return std::nullopt;
    const auto& text = value.at(kDataKey);
    if (!text.is_string())
        return std::nullopt;
    const std::string bytes = Base64DecodeText(text.get_ref<const std::string&>());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// --- disk ------------------------------------------------------------------

UserDefaults::LoadResult UserDefaults::Load() {
    std::lock_guard writer(m_writeMutex);
    json document = json::object();
    const LoadResult result = ReadDocument(document);
    // The values in memory stay as they were. After Missing or CorruptSetAside the empty object
    // replaces them instead.
    if (result == LoadResult::Unreadable)
        return result;
    std::lock_guard lock(m_mutex);
    m_values = std::move(document);
    ++m_changes;
    m_savedChanges = m_changes;  // memory now matches the disk
    return result;
}

UserDefaults::LoadResult UserDefaults::ReadDocument(nlohmann::json& document) {
    std::error_code error;
    // Before the first save the folder may not exist; leaving here avoids a failed lock and its
    // error line.
    if (!std::filesystem::is_directory(m_folder, error))
        return LoadResult::Missing;

    // Under the lock no writer is between creating its temp file and renaming
    // it, so any temp file still there was left by a crash.
    FileLock lock(m_lockFile);
    // Reading goes on without the lock, since a save replaces the file by rename and never edits
    // it in place. Cleaning up and setting aside do need the lock.
    if (lock.Held())
        RemoveLeftoverTempFiles();
    else
        LogError("cannot lock", m_lockFile, lock.Error());

    // Without O_NONBLOCK a FIFO at the path would hold the open until a
    // writer came; it is then refused as any non-regular file is.
    const int fd = open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return LoadResult::Missing;
        LogError("cannot open", m_file, errno);
        return LoadResult::Unreadable;
    }
    std::string text;
    struct stat info {};
    int readError = 0;
    if (fstat(fd, &info) != 0)
        readError = errno;
    else if (!S_ISREG(info.st_mode))
        readError = EINVAL;
    else if (info.st_size > kMaxFileSize)
        readError = EFBIG;
    bool readable = readError == 0;
    if (readable) {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        // The size is only a hint; the loop stops at end of file or at the cap.
        for (;;) {
            // A 300-byte file fills its buffer with the first read, so 4096 bytes are added; the
            // next read returns 0 and ends the loop, and the resize below cuts the text back to
            // 300.
            if (done == text.size()) {
                if (text.size() >= static_cast<size_t>(kMaxFileSize)) {
                    readable = false;
                    readError = EFBIG;
                    break;
                }
                text.resize(text.size() + 4096);
            }
            const ssize_t got = read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                readable = false;
                readError = errno;
                break;
            }
            if (got == 0)
                break;
            done += static_cast<size_t>(got);
        }
        text.resize(done);
    }
    close(fd);
    if (!readable) {
        LogError("cannot read", m_file, readError);
        return LoadResult::Unreadable;
    }

    json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // An empty file does not parse either and is treated the same way.
    if (parsed.is_discarded() || !parsed.is_object()) {
        const char* reason = parsed.is_discarded() ? "does not parse" : "is not a JSON object";
        // Without the lock another process could just have put a good file at this path, and that
        // one would be moved away. The file then stays where it is.
        if (!lock.Held() || !SetAside(reason))
            return LoadResult::Unreadable;
        return LoadResult::CorruptSetAside;
    }
    document = std::move(parsed);
    return LoadResult::Loaded;
}

// Needs the file lock, which keeps two processes from picking the same free name.
bool UserDefaults::SetAside(const std::string& reason) {
    const std::string base = m_file.string() + ".corrupt-" + TimeStamp();
    std::string target = base;
    std::error_code error;
    // rename would silently replace an existing target, so this looks for a free name: base,
    // base-1, base-2 and so on. symlink_status does not follow links, so a dangling link counts as
    // taken.
    for (int suffix = 1; std::filesystem::symlink_status(target, error).type() !=
                         std::filesystem::file_type::not_found;
         ++suffix) {
        if (suffix > 1000) {
            LogError("no free name to set aside", m_file, EEXIST);
            return false;
        }
        target = base + "-" + std::to_string(suffix);
    }
    if (rename(m_file.c_str(), target.c_str()) != 0) {
        LogError("cannot set aside", m_file, errno);
        return false;
    }
    SystemLog::Write(LOG_WARNING, "UserDefaults: " + m_file.string() + " " + reason +
                                      "; set aside as " + target + ", starting empty");
    return true;
}

// Needs the file lock, or a temp file that another process is still writing would be deleted. The
// prefix leaves out the process id because the crashed process had a different one: for
// defaults.json it matches defaults.json.tmp-812-3 but not defaults.json.lock. Errors end the
// sweep quietly, and the next Load tries again.
void UserDefaults::RemoveLeftoverTempFiles() {
    const std::string prefix = m_file.filename().string() + ".tmp-";
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
            unlink(it->path().c_str());
    }
}

// True means there was nothing to save or the new file is in place and flushed. After false the
// changes still count as unsaved, so the next call tries again.
bool UserDefaults::Synchronize() {
    std::lock_guard writer(m_writeMutex);
    json snapshot;
    uint64_t changes;
    {
        std::lock_guard lock(m_mutex);
        if (m_changes == m_savedChanges)
            return true;
        snapshot = m_values;
        changes = m_changes;
    }
    std::string text;
    try {
        // Invalid UTF-8 in a string is replaced rather than failing the save.
        text = snapshot.dump(2, ' ', false, json::error_handler_t::replace);
        text += '\n';
    } catch (const std::exception& exception) {
        SystemLog::Write(LOG_ERR,
                         std::string("UserDefaults: cannot serialise: ") + exception.what());
        return false;
    }
    if (!WriteDocument(text))
        return false;
    // Stores the count taken with the snapshot, not the current one. If that was 5 and a Set
    // during the write made it 6, the next call sees 6 against 5 and saves again. m_mutex is not
    // needed here, because m_savedChanges is used only under m_writeMutex.
    m_savedChanges = changes;
    return true;
}

// The order is write, fsync, rename: renaming before the flush could leave the real name on
// incomplete data after a power loss. The temp file sits in the same folder because rename cannot
// cross file systems.
bool UserDefaults::WriteDocument(const std::string& text) {
    if (!AppPaths::EnsureDirectory(m_folder, kFolderMode)) {
        LogError("cannot create folder", m_folder, errno);
        return false;
    }
    FileLock lock(m_lockFile);
    if (!lock.Held()) {
        LogError("cannot lock", m_lockFile, lock.Error());
        return false;
    }

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Process id and counter keep names apart between processes and between saves. O_EXCL
        // refuses a name that already exists, and only that case leads to another try.
        temp = m_file.string() + ".tmp-" + std::to_string(getpid()) + "-" +
               std::to_string(++m_tempCounter);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        LogError("cannot create", temp, errno);
        return false;
    }

    // The umask may have narrowed the mode; the file is always 0600.
    const char* failed = nullptr;
    if (fchmod(fd, kFileMode) != 0)
        failed = "cannot set mode of";
    else if (!WriteAll(fd, text))
        failed = "cannot write";
    else if (fsync(fd) != 0)
        failed = "cannot flush";
    // Taken before close, which may overwrite errno.
    int error = failed ? errno : 0;
    // close can report a write error that surfaced late, so it is checked before the rename.
    if (close(fd) != 0 && !failed) {
        failed = "cannot close";
        error = errno;
    }
    if (!failed && rename(temp.c_str(), m_file.c_str()) != 0) {
        failed = "cannot replace";
        error = errno;
    }
    if (failed) {
        unlink(temp.c_str());
        LogError(failed, temp, error);
        return false;
    }

    // Makes the rename itself durable.
    const int folderFd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // EINVAL means that the file system cannot sync a folder, which is accepted. Other errors
    // return false although the new file is already in place, so the next Synchronize writes it
    // again.
    if (folderFd < 0 || (fsync(folderFd) != 0 && errno != EINVAL)) {
        LogError("cannot flush folder", m_folder, errno);
        if (folderFd >= 0)
            close(folderFd);
        return false;
    }
    close(folderFd);
    return true;
}

}  // namespace vyra
