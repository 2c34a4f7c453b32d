// The ASF audio parser on arbitrary bytes, cut into chunks whose sizes come
// from the input's first bytes, fed through one receive buffer as the
// camera-audio reader does. Checks that every call returns, that the buffer
// never holds more than the largest object the parser waits for plus one
// chunk, and that every decoded sample is a whole block of the stream's
// block alignment.
//
// Input: byte 0 = n (mod 16) chunk-size bytes follow, each a chunk length of
// 1..256; the rest is the stream, fed in those lengths in turn (one chunk
// of everything when n is 0).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "FuzzChunks.h"
#include "FuzzSettingsStore.h"
#include "capture/AsfAudioParser.h"
#include "media/CameraStatusTable.h"

namespace {

using vyra::AsfAudioParser;

constexpr int kCamera = 0;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vyra::fuzz::InstallFuzzSettingsStore();
    const std::optional<vyra::fuzz::ChunkedInput> input = vyra::fuzz::SplitChunkedInput(data, size);
    if (!input)
        return 0;
    AsfAudioParser parser;
    vyra::ByteBuffer buffer;
    vyra::CameraStatusTable::TakeLiveAudio(kCamera);
    size_t offset = 0;
    size_t next = 0;
    while (offset < input->length) {
        size_t length = input->chunks.empty() ? input->length - offset
                                              : input->chunks[next++ % input->chunks.size()];
        if (length > input->length - offset)
            length = input->length - offset;
        buffer.Append(input->stream + offset, static_cast<unsigned>(length));
        offset += length;
        parser.Feed(kCamera, buffer);
        const uint64_t waitsFor = parser.IsInData() ? parser.GetPacketSize()
                                                    : AsfAudioParser::kMaxHeaderObjectSize +
                                                          AsfAudioParser::kObjectHeaderSize;
        Check(buffer.Length() < waitsFor + length);
        for (const vyra::AudioSample& sample : vyra::CameraStatusTable::TakeLiveAudio(kCamera)) {
            Check(parser.IsInData());
            // Mono float, one block each.
            Check(sample.Data().Length() ==
                  4 * AsfAudioParser::SamplesPerBlock(parser.GetBlockAlignment()));
        }
    }
    return 0;
}
