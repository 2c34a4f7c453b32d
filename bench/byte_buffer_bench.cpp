// Stream accumulation as the camera readers and the TCP frame reader do it:
// 64 KiB reads appended, then consumed from the front in frames, with a
// standing backlog of up to 4 MiB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ByteBuffer.h"

namespace {

constexpr unsigned kReadSize = 64 * 1024;
constexpr unsigned kFrameSize = 16 * 1024;  // four frames consume one read

// Baseline: every change builds a new array of the exact size and copies,
// with no spare capacity and no front offset.
struct ExactReallocatingStream {
    uint8_t* data = nullptr;
    size_t length = 0;

    ~ExactReallocatingStream() { std::free(data); }

    void Append(const void* bytes, size_t count) {
        auto* grown = static_cast<uint8_t*>(std::malloc(length + count + 1));
        if (length > 0)
            std::memcpy(grown, data, length);
        std::memcpy(grown + length, bytes, count);
        grown[length + count] = 0;
        std::free(data);
        data = grown;
        length += count;
    }

    void RemoveFront(size_t count) {
        if (count >= length) {
            std::free(data);
            data = nullptr;
            length = 0;
            return;
        }
        auto* rest = static_cast<uint8_t*>(std::malloc(length - count + 1));
        std::memcpy(rest, data + count, length - count + 1);
        std::free(data);
        data = rest;
        length -= count;
    }
};

template <typename Stream>
void RunStream(benchmark::State& state) {
    const auto backlog = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> read(kReadSize, 0x5a);
    Stream stream;
    for (size_t filled = 0; filled < backlog; filled += kReadSize)
        stream.Append(read.data(), kReadSize);
    for (auto _ : state) {
        stream.Append(read.data(), kReadSize);
        for (unsigned consumed = 0; consumed < kReadSize; consumed += kFrameSize) {
            stream.RemoveFront(kFrameSize);
        }
        benchmark::DoNotOptimize(stream.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadSize);
}

// Adapts ByteBuffer to the loop above.
struct ByteBufferStream {
    vyra::ByteBuffer buffer;
    const uint8_t* data = nullptr;
    void Append(const void* bytes, size_t count) {
        buffer.Append(bytes, static_cast<unsigned>(count));
        data = buffer.Data();
    }
    void RemoveFront(size_t count) {
        buffer.RemoveFront(static_cast<unsigned>(count));
        data = buffer.Data();
    }
};

void BM_ByteBufferStream(benchmark::State& state) {
    RunStream<ByteBufferStream>(state);
}
void BM_ExactReallocatingStream(benchmark::State& state) {
    RunStream<ExactReallocatingStream>(state);
}

BENCHMARK(BM_ByteBufferStream)->Arg(0)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(BM_ExactReallocatingStream)->Arg(0)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20);

}  // namespace
