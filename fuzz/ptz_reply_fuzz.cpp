// The pan/tilt reply parser on arbitrary bytes, cut into chunks whose sizes
// come from the input's first bytes. Checks that a reply completes at the
// same byte and with the same status however it is cut, and that a header
// without an end is given up by the cap.
//
// Input: byte 0 = n (mod 16) chunk-size bytes follow, each a chunk length of
// 1..256; the rest is the reply, fed in those lengths in turn (one chunk of
// everything when n is 0).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "FuzzChunks.h"
#include "capture/PTZReplyParser.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Outcome {
    bool complete = false;
    int status = -1;
    bool operator==(const Outcome&) const = default;
};

Outcome Parse(const uint8_t* data, size_t size, const std::vector<size_t>& chunks) {
    vyra::PTZReplyParser parser;
    Outcome outcome;
    size_t offset = 0;
    size_t next = 0;
    while (offset < size && !parser.IsComplete()) {
        size_t length = chunks.empty() ? size - offset : chunks[next++ % chunks.size()];
        if (length > size - offset)
            length = size - offset;
        const bool done = parser.Feed(data + offset, length);
        offset += length;
        Check(done == parser.IsComplete());
        if (!done)
            Check(offset < vyra::PTZReplyParser::kMaxHeaderBytes);
    }
    outcome.complete = parser.IsComplete();
    outcome.status = parser.Status();
    Check(outcome.complete || offset == size);
    // Once complete, more bytes change nothing.
    if (outcome.complete && size > 0) {
        Check(parser.Feed(data, size));
        Check(parser.Status() == outcome.status);
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<vyra::fuzz::ChunkedInput> input = vyra::fuzz::SplitChunkedInput(data, size);
    if (!input)
        return 0;
    const uint8_t* reply = input->stream;
    const size_t length = input->length;
    const std::vector<size_t>& chunks = input->chunks;
    const Outcome cut = Parse(reply, length, chunks);
    const Outcome whole = Parse(reply, length, {});
    Check(cut.complete == whole.complete && cut.status == whole.status);
    return 0;
}
