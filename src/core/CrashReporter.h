// The fatal-signal handler of the analytics session: on SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE or SIGILL it writes a crash report (the signal, a backtrace
// and the last crash-log lines) into the report folder, then lets the signal
// end the process with its default action. Everything the handler needs is
// prepared at Install (the folder's path, the version, the lines' ring in
// static memory, an alternate signal stack, a warmed-up backtrace), and the
// handler itself calls only async-signal-safe functions.
//
// Report file (text, one per crash, mode 0600):
//   name:  crash-<YYYYMMDDTHHMMSSZ>-<pid>-<SIGNAME>.txt (UTC crash time)
//   body:  "VyraSource crash report\n"
//          "Version: <version>\n" "Signal: <number> <SIGNAME>\n"
//          "Process: <pid>\n" "Time: <YYYY-MM-DDTHH:MM:SSZ>\n"
//          "\nBacktrace:\n" <one frame a line, from backtrace_symbols_fd>
//          "\nCrash log:\n" <the last kLineCount lines, oldest first>
// Once a later launch has recorded a report, it is renamed to
// crash-...-<SIGNAME>.reported.txt and kept for the user.
//
// Install, Record and TakeNewReports are safe from any thread. The alternate
// stack (so a stack overflow is reported too) serves the thread that called
// Install; a crash on another thread is reported on that thread's own stack.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vyra {

class CrashReporter {
public:
    static constexpr size_t kLineCount = 64;
    // Longer lines are cut on a UTF-8 boundary.
    static constexpr size_t kLineBytes = 256;

    struct Report {
        std::string fileName;  // as renamed, in the folder
        std::string signal;    // "SIGSEGV", ...
    };

    CrashReporter() = delete;

    // Points the handler at folder (made 0700 when missing) and installs it
    // once per process; later calls only change the folder. False, with no
    // change, when the folder cannot be made or its path is too long.
    static bool Install(const std::filesystem::path& folder);
    // Keeps the line (newlines become spaces) among the last kLineCount
    // lines for a report. Does nothing until Install succeeded.
    static void Record(std::string_view line);
    // The reports in folder that no launch has taken yet, oldest first; each
    // is renamed as recorded, so it is taken once, also across processes.
    static std::vector<Report> TakeNewReports(const std::filesystem::path& folder);
};

}  // namespace vyra
