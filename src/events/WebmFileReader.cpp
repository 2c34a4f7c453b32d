/*
 * Walks a finished WebM file once to fill an event index and a table of block positions, then
 * serves ranges of blocks by reading straight from those positions. The reader's open file, path
 * and table are set together, after a complete walk, and dropped together by CloseFile. A range
 * can therefore be read only after a build for the same path has succeeded.
 */
#include "events/WebmFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/Log.h"
#include "events/WebmFile.h"

namespace vyra {

namespace {

// Reads length bytes at position; false on a short read or an error.
bool ReadAt(FILE* file, int64_t position, uint32_t length, ByteBuffer& out) {
    out.Set(nullptr, length);
    if (out.Length() != length)
        return false;
    const int fd = fileno(file);
    uint32_t done = 0;
    while (done < length) {
        // pread takes its own offset, so the position the walk left the stream at does not matter.
        // It may return fewer bytes than asked, hence the loop.
        const ssize_t got =
            ::pread(fd, out.Data() + done, length - done, static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<uint32_t>(got);
    }
    return true;
}

}  // namespace

void WebmFileReader::CloseFile() {
    m_file.reset();
    m_path.clear();
    m_blocks.clear();
    // clear alone keeps the vector's capacity; this asks for the memory back too.
    m_blocks.shrink_to_fit();
}

void BuildEventIndex(EventIndex& index, WebmFileReader& reader, const std::string& name,
                     const std::string& path) {
    index.Clear();
    index.name = name;
    // Dropped before anything can fail, so an early return never leaves the previous file's table
    // behind.
    reader.CloseFile();
    std::unique_ptr<FILE, WebmFileReader::FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (file == nullptr) {
        LogMessage("WEBM ERROR  - could not open webm file for reading", 4);
        return;
    }
    // Collected locally, so a walk that stops part-way never reaches the reader.
    std::vector<WebmFileReader::Block> blocks;
    WebmFacts facts;
    const bool complete = ScanWebmFrames(file.get(), facts, [&](const WebmFrame& frame) {
        // The index holds 32-bit positions.
        if (frame.position > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return false;
        // Taken before the pushes below, so it is this block's own index. Key video, audio, audio,
        // key video gives key indices 0 and 3.
        const auto blockIndex = static_cast<int32_t>(index.blockSizes.size());
        const auto timecode = static_cast<int32_t>(frame.timecode);
        // libavformat marks every audio block key (Vorbis packets are
        // intra-only); the key lists are where video can start, as in the
        // recorder's live index.
        if (frame.key && frame.track == 1) {
            index.keyBlockIndices.push_back(blockIndex);
            index.keyTimecodes.push_back(timecode);
        }
        index.blockSizes.push_back(static_cast<int32_t>(frame.length));
        index.blockPositions.push_back(static_cast<int32_t>(frame.position));
        index.blockTimecodes.push_back(timecode);
        index.videoFlags.push_back(frame.track == 1);
        blocks.push_back(
            {static_cast<int64_t>(frame.position), frame.length, timecode, frame.track == 1});
        return true;
    });
    index.width = facts.width;
    index.height = facts.height;
    index.duration = facts.duration;
    index.codecPrivate = std::move(facts.audioCodecPrivate);
    if (!complete)
        return;
    reader.m_file = std::move(file);
    reader.m_path = path;
    reader.m_blocks = std::move(blocks);
}

std::vector<PlayerEventBlock> ReadEventBlocks(WebmFileReader& reader, const std::string& path,
                                              uint32_t start, uint32_t count, size_t maxBytes) {
    std::vector<PlayerEventBlock> result;
    if (count == 0 || !reader.HasTable() || path != reader.m_path)
        return result;
    // Added in 64 bits so that a large start plus count cannot wrap. With 10 blocks, start 8 and
    // count 5 end at 10.
    const uint64_t end = std::min<uint64_t>(uint64_t{start} + count, reader.m_blocks.size());
    uint64_t bytes = 0;
    for (uint64_t i = start; i < end; ++i) {
        const WebmFileReader::Block& block = reader.m_blocks[i];
        bytes += block.length;
        // With maxBytes 100 and lengths 60, 30 and 20, the sums 60, 90 and 110 return two blocks.
        if (!result.empty() && bytes > maxBytes)
            break;
        PlayerEventBlock out;
        if (!ReadAt(reader.m_file.get(), block.position, block.length, out.data)) {
            LogMessage("WEBM ERROR - could not read frame data", 4);
            // This empties the table that block refers to, so the loop must end here; blocks
            // already read are still returned.
            reader.CloseFile();
            break;
        }
        out.blockIndex = static_cast<int32_t>(i);
        out.video = block.video;
        out.timecode = block.timecode;
        result.push_back(std::move(out));
    }
    return result;
}

}  // namespace vyra
