// Test peer: the viewer's side of the event messages, written from the wire
// layout (integers 32-bit big-endian, names NUL-terminated):
//   80 list request alone; 81 list: count 4, per entry name, duration 4,
//      size 4
//   82 thumbnail request: name, optional side 4; 83 thumbnail: name,
//      length n 4, n bytes of JPEG
//   84 player info request: name; 85 player info: name, width 4, height 4,
//      duration 4, c 4 and c bytes of codec private, n 4 and n block sizes
//      4 each, k 4 and k pairs (block index 4, timecode ms 4)
//   86 block data request: name, first 4, count 4; 87 block data: name,
//      m 4, per block index 4, video 1, timecode 4, d 4, d bytes
//   88 delete: name; 89 delete all alone
// Parsers give nullopt for a message of another opcode or one that does not
// decode exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vyra::test {

namespace ViewerEventMessages {

using Bytes = std::vector<uint8_t>;

struct ListEntry {
    std::string name;
    uint32_t duration = 0;
    uint32_t size = 0;
};
struct Thumbnail {
    std::string name;
    Bytes jpeg;
};
struct PlayerInfo {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t duration = 0;
    Bytes codecPrivate;
    std::vector<uint32_t> blockSizes;
    std::vector<std::pair<uint32_t, uint32_t>> keyBlocks;  // index, timecode
};
struct Block {
    uint32_t index = 0;
    bool video = false;
    uint32_t timecode = 0;
    Bytes data;
};
struct BlockData {
    std::string name;
    std::vector<Block> blocks;
};

Bytes ListRequest();
Bytes ThumbnailRequest(const std::string& name, std::optional<uint32_t> side = std::nullopt);
Bytes PlayerInfoRequest(const std::string& name);
Bytes BlockDataRequest(const std::string& name, uint32_t first, uint32_t count);
Bytes DeleteRequest(const std::string& name);
Bytes DeleteAllRequest();

std::optional<std::vector<ListEntry>> ParseList(std::span<const uint8_t> message);
std::optional<Thumbnail> ParseThumbnail(std::span<const uint8_t> message);
std::optional<PlayerInfo> ParsePlayerInfo(std::span<const uint8_t> message);
std::optional<BlockData> ParseBlockData(std::span<const uint8_t> message);

}  // namespace ViewerEventMessages

}  // namespace vyra::test
