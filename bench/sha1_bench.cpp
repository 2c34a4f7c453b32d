// SHA-1 throughput: message hashes (1 KiB), reads (64 KiB) and files (4 MiB).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/Sha1Hasher.h"

namespace {

// Hashes a buffer filled once before timing, so the loop measures Sha1Digest alone, and reports
// throughput in input bytes.
void BM_Sha1Digest(benchmark::State& state) {
    const std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0xa5);
    uint8_t digest[vyra::Sha1Hasher::kDigestSize];
    for (auto _ : state) {
        vyra::Sha1Digest(digest, input.data(), static_cast<int>(input.size()));
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The shifts give 1024, 65536 and 4194304 bytes, all within the int length passed.
BENCHMARK(BM_Sha1Digest)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20);

}  // namespace
