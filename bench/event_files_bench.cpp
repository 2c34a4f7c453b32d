// Event file costs on the camera's network thread: finalising a 300-second
// event (5 fps 640x480 VP8 and 16 kHz Vorbis blocks, made once with the
// system's own encoders) into its WebM file beside cp of the same ".raw"
// bytes, walking that file for its event index, and serving a viewer's
// request for 30 consecutive blocks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "events/EventIndex.h"
#include "events/EventTestFixture.h"
#include "events/PlayerEventBlock.h"
#include "events/WebmEventWriter.h"
#include "events/WebmFileReader.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kRate = 16000;

// The recorded event's block files and its finished WebM, made on first use.
struct RecordedEventFiles {
    // The base path has no extension; the code adds .raw or .webm to it.
    RecordedEventFiles() : folder("vyra-event-bench") {
        base = (folder.Path() / "2018-03-04_05.06.07.089").string();
        // The && order matters: finalising reads the block files, so it runs only once they have
        // been written. The size, rate and base must be the ones used for recording.
        ready = vyra::test::WriteEventFiles(
                    base, vyra::test::RecordEvent(kWidth, kHeight, 300000, kRate)) &&
                vyra::FinalizeWebmEvent(base, kWidth, kHeight, 1, kRate);
        // Without this check file_size would throw if the file were missing. It also shows that
        // the .raw file outlives finalisation, which BM_FinalizeWebmEvent needs to repeat the
        // step.
        if (ready)
            rawBytes = std::filesystem::file_size(base + ".raw");
    }
    vyra::test::TempFolder folder;
    std::string base;
    bool ready = false;
    uintmax_t rawBytes = 0;
};

// The static is built on the first call, so a run that filters out these benchmarks never records
// the event. A failed build is not retried: ready stays false and each benchmark skips itself.
RecordedEventFiles& Event() {
    static RecordedEventFiles files;
    return files;
}

void BM_FinalizeWebmEvent(benchmark::State& state) {
    RecordedEventFiles& event = Event();
    if (!event.ready) {
        state.SkipWithError("the event's files could not be made");
        return;
    }
    for (auto _ : state) {
        // Each iteration finalises the same block files again. After SkipWithError the loop must
        // be left at once, hence the return, which also skips the counters below.
        if (!vyra::FinalizeWebmEvent(event.base, kWidth, kHeight, 1, kRate)) {
            state.SkipWithError("finalisation failed");
            return;
        }
    }
    // Throughput is counted in raw input bytes, not in the size of the WebM file.
    state.SetBytesProcessed(static_cast<int64_t>(event.rawBytes) * state.iterations());
    state.counters["raw_MB"] = static_cast<double>(event.rawBytes) / 1e6;
    state.counters["webm_MB"] =
        static_cast<double>(std::filesystem::file_size(event.base + ".webm")) / 1e6;
}
// Wall time is used because time spent waiting for the disk would not show up as CPU time.
BENCHMARK(BM_FinalizeWebmEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

// What finalisation is measured against: cp of the same ".raw" bytes, with
// the sync of the copy that finalisation also waits for (cp alone leaves the
// data in the page cache). Finalisation should run at half its speed or
// better.
void BM_CpOfTheRawFile(benchmark::State& state) {
    RecordedEventFiles& event = Event();
    if (!event.ready) {
        state.SkipWithError("the event's files could not be made");
        return;
    }
    const std::string copy = event.base + ".copy";
    const std::string command =
        "cp " + vyra::test::ShellQuote(event.base + ".raw") + " " + vyra::test::ShellQuote(copy);
    const std::string synced = command + " && sync -d " + vyra::test::ShellQuote(copy);
    for (auto _ : state) {
        if (std::system((state.range(0) != 0 ? synced : command).c_str()) != 0) {
            state.SkipWithError("cp failed");
            return;
        }
    }
    ::unlink(copy.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(event.rawBytes) * state.iterations());
}
BENCHMARK(BM_CpOfTheRawFile)
    ->ArgName("synced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BuildEventIndex(benchmark::State& state) {
    RecordedEventFiles& event = Event();
    if (!event.ready) {
        state.SkipWithError("the event's files could not be made");
        return;
    }
    // The reader and index live outside the loop because the block count is read from the index
    // after timing ends.
    vyra::WebmFileReader reader;
    vyra::EventIndex index;
    for (auto _ : state) {
        vyra::BuildEventIndex(index, reader, "2018-03-04_05.06.07.089.webm", event.base + ".webm");
        benchmark::DoNotOptimize(index.blockSizes.data());
    }
    state.counters["blocks"] = static_cast<double>(index.blockSizes.size());
    state.SetItemsProcessed(static_cast<int64_t>(index.blockSizes.size()) * state.iterations());
}
BENCHMARK(BM_BuildEventIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// Consecutive ranges of 30 blocks through the whole event, as a player asks.
void BM_ReadEventBlocks30(benchmark::State& state) {
    RecordedEventFiles& event = Event();
    if (!event.ready) {
        state.SkipWithError("the event's files could not be made");
        return;
    }
    const std::string path = event.base + ".webm";
    vyra::WebmFileReader reader;
    vyra::EventIndex index;
    // Indexing happens before the timed loop, and the check below needs it first: the reads depend
    // on the reader's block table, and at least one full range of 30 must exist.
    vyra::BuildEventIndex(index, reader, "e.webm", path);
    const auto blocks = static_cast<uint32_t>(index.blockSizes.size());
    if (!reader.HasTable() || blocks < 30) {
        state.SkipWithError("no block table");
        return;
    }
    uint32_t start = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::vector<vyra::PlayerEventBlock> read =
            vyra::ReadEventBlocks(reader, path, start, 30);
        for (const vyra::PlayerEventBlock& block : read) bytes += block.data.Length();
        // Moves on only if the next range fits completely, otherwise starts over. With 100 blocks
        // the starts are 0, 30, 60, then 0 again, since 60 + 60 > 100; the last 10 blocks are not
        // read. With fewer than 60 blocks the start stays at 0. So each request is for 30 existing
        // blocks, as the item count below assumes.
        start = start + 60 > blocks ? 0 : start + 30;
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_ReadEventBlocks30)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
