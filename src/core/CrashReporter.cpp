#include "core/CrashReporter.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/Bundle.h"
#include "core/Utf8Text.h"
#include "platform/AppPaths.h"

namespace vyra {
namespace {

struct FatalSignal {
    int number;
    const char* name;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
};

constexpr const char* kReportPrefix = "crash-";
constexpr const char* kNewSuffix = ".txt";
constexpr const char* kRecordedSuffix = ".reported.txt";
constexpr size_t kBacktraceFrames = 64;
constexpr size_t kMinAltStackBytes = 64 * 1024;

const char* SignalName(int number) {
    for (const FatalSignal& signal : kFatalSignals) {
        if (signal.number == number)
            return signal.name;
    }
    return "UNKNOWN";
}

// One crash-log line. A seqlock keeps the handler from reporting a line that
// is being overwritten: sequence is odd while a writer copies, and
// 2 * (ticket + 1) once the slot holds the line of that ticket.
struct LineSlot {
    std::atomic<uint64_t> sequence{0};
    uint32_t length = 0;
    char text[CrashReporter::kLineBytes];
};

// All of it static: the handler must not allocate.
LineSlot g_lines[CrashReporter::kLineCount];
std::atomic<uint64_t> g_nextTicket{0};
std::atomic<bool> g_recording{false};
char g_folder[PATH_MAX];
char g_version[64];
std::atomic<pid_t> g_reportingThread{0};

std::mutex& InstallMutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}

std::mutex& RecordMutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}

// Async-signal-safe text building into a fixed buffer; what does not fit is
// dropped.
class FixedText {
public:
    FixedText(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    FixedText& Add(const char* text) { return Add(text, strlen(text)); }
    FixedText& Add(const char* text, size_t length) {
        const size_t room = m_capacity - 1 - m_length;
        const size_t taken = length < room ? length : room;
        memcpy(m_buffer + m_length, text, taken);
        m_length += taken;
        m_buffer[m_length] = '\0';
        return *this;
    }
    // Decimal, at least width digits.
    FixedText& Number(uint64_t value, int width = 1) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < 24);
        while (count < width && count < 24) digits[count++] = '0';
        while (count > 0) Add(&digits[--count], 1);
        return *this;
    }

    const char* Data() const { return m_buffer; }
    size_t Length() const { return m_length; }
    void Clear() {
        m_length = 0;
        m_buffer[0] = '\0';
    }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
};

struct UtcTime {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a civil date (H. Hinnant's algorithm): pure
// arithmetic, so the handler may use it where gmtime_r is not allowed.
UtcTime ToUtc(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    UtcTime time;
    time.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    time.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    time.year = static_cast<int64_t>(yearOfEra) + era * 400 + (time.month <= 2 ? 1 : 0);
    time.hour = static_cast<unsigned>(rest / 3600);
    time.minute = static_cast<unsigned>(rest / 60 % 60);
    time.second = static_cast<unsigned>(rest % 60);
    return time;
}

void AddTime(FixedText& text, const UtcTime& time, bool separators) {
    const uint64_t year = time.year > 0 ? static_cast<uint64_t>(time.year) : 0;
    text.Number(year, 4).Add(separators ? "-" : "").Number(time.month, 2);
    text.Add(separators ? "-" : "").Number(time.day, 2).Add("T").Number(time.hour, 2);
    text.Add(separators ? ":" : "").Number(time.minute, 2).Add(separators ? ":" : "");
    text.Number(time.second, 2).Add("Z");
}

void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void WriteText(int fd, const FixedText& text) {
    WriteAll(fd, text.Data(), text.Length());
}

// The recorded lines, oldest first, skipping any a writer is overwriting.
void WriteCrashLog(int fd) {
    const uint64_t next = g_nextTicket.load(std::memory_order_acquire);
    const uint64_t first = next > CrashReporter::kLineCount ? next - CrashReporter::kLineCount : 0;
    char line[CrashReporter::kLineBytes + 1];
    for (uint64_t ticket = first; ticket < next; ++ticket) {
        const LineSlot& slot = g_lines[ticket % CrashReporter::kLineCount];
        const uint64_t before = slot.sequence.load(std::memory_order_acquire);
        if (before != 2 * (ticket + 1))
            continue;
        const size_t length = std::min<size_t>(slot.length, CrashReporter::kLineBytes);
        memcpy(line, slot.text, length);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before)
            continue;
        line[length] = '\n';
        WriteAll(fd, line, length + 1);
    }
}

void WriteReport(int signal) {
    const pid_t pid = getpid();
    const char* name = SignalName(signal);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const UtcTime time = ToUtc(now.tv_sec);

    char pathBuffer[PATH_MAX + 128];
    FixedText path(pathBuffer, sizeof pathBuffer);
    path.Add(g_folder).Add("/").Add(kReportPrefix);
    AddTime(path, time, false);
    path.Add("-").Number(static_cast<uint64_t>(pid)).Add("-").Add(name).Add(kNewSuffix);
    const int fd = open(path.Data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    char headBuffer[512];
    FixedText head(headBuffer, sizeof headBuffer);
    head.Add("VyraSource crash report\nVersion: ").Add(g_version);
    head.Add("\nSignal: ").Number(static_cast<uint64_t>(signal)).Add(" ").Add(name);
    head.Add("\nProcess: ").Number(static_cast<uint64_t>(pid)).Add("\nTime: ");
    AddTime(head, time, true);
    head.Add("\n\nBacktrace:\n");
    WriteText(fd, head);

    void* frames[kBacktraceFrames];
    const int count = backtrace(frames, static_cast<int>(kBacktraceFrames));
    backtrace_symbols_fd(frames, count, fd);

    head.Clear();
    head.Add("\nCrash log:\n");
    WriteText(fd, head);
    WriteCrashLog(fd);
    close(fd);
}

// The signal stays blocked until the handler returns, so the raised copy
// ends the process with the default action right after (a core dump where
// the system keeps them).
void DieWithDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void OnFatalSignal(int signal, siginfo_t*, void*) {
    const int savedErrno = errno;
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t reporting = 0;
    if (g_reportingThread.compare_exchange_strong(reporting, thread)) {
        WriteReport(signal);
    } else if (reporting != thread) {
        // Another thread is writing the report and will end the process.
        for (;;) pause();
    }
    // Otherwise the handler itself faulted: end now with what was written.
    DieWithDefaultAction(signal);
    errno = savedErrno;
}

// Each thread that installs gets an alternate stack once, so the handler can
// run after that thread overflowed its own. A stack set up by others (a
// sanitizer's) is kept.
void EnsureAlternateStack() {
    thread_local bool done = false;
    if (done)
        return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
        done = true;
        return;
    }
    const long minimum = sysconf(_SC_SIGSTKSZ);
    const size_t size = std::max<size_t>(kMinAltStackBytes, minimum > 0 ? minimum * 4 : 0);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, size);
        return;
    }
    done = true;  // the stack lives as long as the thread may crash
}

void InstallHandlers() {
    const std::string version = GetBundleVersionString();
    snprintf(g_version, sizeof g_version, "%s", version.c_str());
    // backtrace loads libgcc's unwinder on first use; do it now, not in the
    // handler.
    void* frames[2];
    backtrace(frames, 2);
    for (const FatalSignal& signal : kFatalSignals) {
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signal.number, &action, nullptr);
    }
}

bool EndsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsNewReportName(const std::string& name) {
    return name.rfind(kReportPrefix, 0) == 0 && EndsWith(name, kNewSuffix) &&
           !EndsWith(name, kRecordedSuffix);
}

// The SIGNAME part of crash-<time>-<pid>-<SIGNAME>.txt; "UNKNOWN" when it is
// not one of ours.
std::string SignalOfName(const std::string& name) {
    const std::string stem = name.substr(0, name.size() - strlen(kNewSuffix));
    const size_t dash = stem.rfind('-');
    const std::string signal = dash == std::string::npos ? std::string() : stem.substr(dash + 1);
    for (const FatalSignal& fatal : kFatalSignals) {
        if (signal == fatal.name)
            return signal;
    }
    return "UNKNOWN";
}

}  // namespace

bool CrashReporter::Install(const std::filesystem::path& folder) {
    const std::string path = folder.string();
    if (path.empty() || path.size() >= sizeof g_folder || !AppPaths::EnsureDirectory(folder, 0700))
        return false;
    std::lock_guard lock(InstallMutex());
    memcpy(g_folder, path.c_str(), path.size() + 1);
    EnsureAlternateStack();
    if (!g_recording.load(std::memory_order_acquire)) {
        InstallHandlers();
        g_recording.store(true, std::memory_order_release);
    }
    return true;
}

void CrashReporter::Record(std::string_view line) {
    if (!g_recording.load(std::memory_order_acquire))
        return;
    std::string text = Utf8PrefixBytes(line, kLineBytes);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::lock_guard lock(RecordMutex());
    const uint64_t ticket = g_nextTicket.load(std::memory_order_relaxed);
    LineSlot& slot = g_lines[ticket % kLineCount];
    slot.sequence.store(2 * ticket + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    memcpy(slot.text, text.data(), text.size());
    slot.length = static_cast<uint32_t>(text.size());
    slot.sequence.store(2 * (ticket + 1), std::memory_order_release);
    g_nextTicket.store(ticket + 1, std::memory_order_release);
}

std::vector<CrashReporter::Report> CrashReporter::TakeNewReports(
    const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (IsNewReportName(name))
            names.push_back(std::move(name));
    }
    // The time stamp leads the name, so name order is crash order.
    std::sort(names.begin(), names.end());
    std::vector<Report> reports;
    for (const std::string& name : names) {
        const std::string recorded =
            name.substr(0, name.size() - strlen(kNewSuffix)) + kRecordedSuffix;
        // A launch running at the same time may have taken it first.
        if (rename((folder / name).c_str(), (folder / recorded).c_str()) != 0)
            continue;
        reports.push_back({recorded, SignalOfName(name)});
    }
    return reports;
}

}  // namespace vyra
