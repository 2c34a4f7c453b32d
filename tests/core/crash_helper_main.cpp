// A child process for the crash-reporter tests: starts the analytics session
// the way the application does (a FileAnalyticsSink in the state folder,
// $XDG_STATE_HOME/VyraSource), writes the crash-log lines it is given, then
// ends as asked:
//   vyra_crash_helper segv|abort|overflow|raise-<signal>|exit [line...]
// segv writes to an inaccessible page, overflow recurses until the stack
// runs out, exit ends normally after the sink wrote everything.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/FileAnalyticsSink.h"
#include "core/PXAnalytics.h"

namespace {

// Not a tail call: the frame is used after the call returns.
int Recurse(volatile char* previous, uint64_t depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(previous != nullptr ? previous[0] + 1 : 0);
    if (depth == 0)
        return frame[0];
    return Recurse(frame, depth - 1) + frame[depth % sizeof frame];
}

void WriteToInaccessiblePage() {
    const long size = sysconf(_SC_PAGESIZE);
    void* page =
        mmap(nullptr, static_cast<size_t>(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return;
    *static_cast<volatile int*>(page) = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s segv|abort|overflow|raise-<signal>|exit [line...]\n",
                     argv[0]);
        return 2;
    }
    const std::string how = argv[1];
    vyra::PXAnalytics::startSession(std::make_shared<vyra::FileAnalyticsSink>());
    for (int i = 2; i < argc; ++i) vyra::PXAnalytics::crashLog(argv[i]);

    if (how == "segv") {
        WriteToInaccessiblePage();
    } else if (how == "abort") {
        std::abort();
    } else if (how == "overflow") {
        // The depth comes from outside so the recursion cannot be folded away.
        return Recurse(nullptr, static_cast<uint64_t>(argc) << 40);
    } else if (how.rfind("raise-", 0) == 0) {
        raise(std::atoi(how.c_str() + 6));
    } else if (how == "exit") {
        vyra::PXAnalytics::stopSessionForTesting();  // the sink writes what it holds
        return 0;
    }
    return 3;  // still alive: the way to end was not fatal
}
