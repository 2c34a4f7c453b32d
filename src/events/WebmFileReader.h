// The playback side of one viewer session over finished event WebM files:
// BuildEventIndex walks a file once with libwebm's parser, filling the event
// index and keeping, in the reader, the file open and a table of where each
// block's frame lies; ReadEventBlocks then reads any range of blocks straight
// from those positions, with no further walk. One reader per viewer session
// (the recorder makes a temporary one when it finalises an event). Network
// thread only; not synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "events/EventIndex.h"
#include "events/PlayerEventBlock.h"

namespace vyra {

class WebmFileReader {
public:
    WebmFileReader() = default;
    ~WebmFileReader() = default;
    WebmFileReader(const WebmFileReader&) = delete;
    WebmFileReader& operator=(const WebmFileReader&) = delete;
    WebmFileReader(WebmFileReader&&) noexcept = default;
    WebmFileReader& operator=(WebmFileReader&&) noexcept = default;

    // Forgets the file and its block table and closes the file, so the file
    // can be deleted; ReadEventBlocks gives nothing until the next
    // BuildEventIndex.
    void CloseFile();

    // Whether a complete walk left a block table (of Path()).
    bool HasTable() const { return m_file != nullptr; }
    // The file of the table; empty without one.
    const std::string& Path() const { return m_path; }

private:
    friend void BuildEventIndex(EventIndex& index, WebmFileReader& reader, const std::string& name,
                                const std::string& path);
    friend std::vector<PlayerEventBlock> ReadEventBlocks(WebmFileReader& reader,
                                                         const std::string& path, uint32_t start,
                                                         uint32_t count, size_t maxBytes);

    struct Block {
        int64_t position = 0;  // of the frame's first byte
        uint32_t length = 0;
        int32_t timecode = 0;  // ms
        bool video = false;    // track 1
    };
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };

    std::unique_ptr<FILE, FileCloser> m_file;
    std::string m_path;
    std::vector<Block> m_blocks;
};

// Fills index from the finished WebM file at path (name as given): width,
// height, duration and codec private, and per block its frame length, file
// position, timecode (ms) and video flag (track 1), and the indices and
// timecodes of the key blocks of track 1 (where playback can start). A walk that completes leaves
// the reader holding the file and its table for ReadEventBlocks. A file that cannot be opened gives
// an index with only the name; a walk that fails part-way (a block of more than one frame, a
// damaged cluster, a bound exceeded) gives the index built so far and leaves the reader without a
// table.
void BuildEventIndex(EventIndex& index, WebmFileReader& reader, const std::string& name,
                     const std::string& path);

// Blocks start .. start + count - 1 (those that exist) of the reader's table,
// read from their recorded positions. Empty when count is 0, path is not the
// reader's, or the reader holds no table. A read that fails ends the list
// there and leaves the reader without a table. The list also stops before
// a block that would take its frame bytes past maxBytes (the first block
// always comes).
std::vector<PlayerEventBlock> ReadEventBlocks(WebmFileReader& reader, const std::string& path,
                                              uint32_t start, uint32_t count,
                                              size_t maxBytes = SIZE_MAX);

}  // namespace vyra
