#include "net/EventMessages.h"

#include <cstring>

#include "net/MacConnection.h"

namespace vyra {

namespace {

// A growing message of big-endian fields.
class Writer {
public:
    explicit Writer(uint8_t op) { Byte(op); }
    void Byte(uint8_t value) { m_bytes.Append(&value, 1); }
    void Int(uint32_t value) {
        uint8_t field[4];
        StoreBigEndian32(value, field);
        m_bytes.Append(field, 4);
    }
    void Text(const std::string& text) {
        m_bytes.Append(text.data(), static_cast<unsigned>(text.size()));
        Byte(0);
    }
    void Bytes(const uint8_t* data, size_t length) {
        if (length > 0)
            m_bytes.Append(data, static_cast<unsigned>(length));
    }
    // Moves the buffer out, so it is the last call on a writer.
    ByteBuffer Take() { return std::move(m_bytes); }

private:
    ByteBuffer m_bytes;
};

// The fixed bytes before each block's data: index 4, video flag 1, timecode 4 and data length 4,
// 13 in all. It must match what BuildPlayerEventBlockData writes per block, or its size limit goes
// wrong.
constexpr size_t kBlockHeader = 4 + 1 + 4 + 4;

}  // namespace

std::optional<EventRequest> ParseEventRequest(const ByteBuffer& message) {
    if (message.Length() == 0)
        return std::nullopt;
    EventRequest request;
    request.op = message.Data()[0];
    switch (request.op) {
        case MacConnection::OP_REQUEST_EVENT_LIST:
        case MacConnection::OP_DELETE_ALL_EVENTS:
            return request;
        case MacConnection::OP_REQUEST_EVENT_THUMBNAIL:
        case MacConnection::OP_REQUEST_PLAYER_EVENT_INFO:
        case MacConnection::OP_REQUEST_PLAYER_EVENT_BLOCK_DATA:
        case MacConnection::OP_DELETE_EVENT:
            break;
        default:
            return std::nullopt;
    }
    const uint8_t* bytes = message.Data();
    const size_t length = message.Length();
    // The search starts after the opcode and stays inside the message; an opcode alone leaves zero
    // bytes to search and is refused.
    const void* nul = std::memchr(bytes + 1, 0, length - 1);
    if (nul == nullptr)
        return std::nullopt;
    // For the bytes 82, 'a', 'b', 0 the NUL is at index 3, so the name is 2 long and the fields
    // would start at 4. As the NUL lies inside the message, length - after cannot go below zero.
    const size_t nameEnd = static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes);
    request.name.assign(reinterpret_cast<const char*>(bytes + 1), nameEnd - 1);
    const size_t after = nameEnd + 1;
    // With fewer than four bytes left the side stays unset and the request is still valid.
    if (request.op == MacConnection::OP_REQUEST_EVENT_THUMBNAIL && length - after >= 4)
        request.side = static_cast<int32_t>(LoadBigEndian32(bytes + after));
    if (request.op == MacConnection::OP_REQUEST_PLAYER_EVENT_BLOCK_DATA) {
        // Unlike the thumbnail's side, both block fields are required.
        if (length - after < 8)
            return std::nullopt;
        request.first = LoadBigEndian32(bytes + after);
        request.count = LoadBigEndian32(bytes + after + 4);
    }
    return request;
}

ByteBuffer BuildEventList(const std::vector<EventListEntry>& entries, size_t maxLength) {
    size_t taken = 0;
    size_t length = 1 + 4;
    for (const EventListEntry& entry : entries) {
        length += entry.name.size() + 1 + 4 + 4;
        if (length > maxLength)
            break;
        ++taken;
    }
    Writer message(MacConnection::OP_EVENT_LIST);
    message.Int(static_cast<uint32_t>(taken));
    for (size_t i = 0; i < taken; ++i) {
        const EventListEntry& entry = entries[i];
        message.Text(entry.name);
        message.Int(static_cast<uint32_t>(entry.duration));
        message.Int(static_cast<uint32_t>(entry.size));
    }
    return message.Take();
}

ByteBuffer BuildEventThumbnail(const std::string& name, const ByteBuffer& picture) {
    Writer message(MacConnection::OP_EVENT_THUMBNAIL);
    message.Text(name);
    message.Int(picture.Length());
    // An empty picture sends a length of 0 and no bytes after it.
    message.Bytes(picture.Data(), picture.Length());
    return message.Take();
}

ByteBuffer BuildPlayerEventInfo(const EventIndex& index) {
    Writer message(MacConnection::OP_PLAYER_EVENT_INFO);
    message.Text(index.name);
    message.Int(static_cast<uint32_t>(index.width));
    message.Int(static_cast<uint32_t>(index.height));
    message.Int(static_cast<uint32_t>(index.duration));
    message.Int(index.codecPrivate.Length());
    message.Bytes(index.codecPrivate.Data(), index.codecPrivate.Length());
    message.Int(static_cast<uint32_t>(index.blockSizes.size()));
    for (const int32_t size : index.blockSizes) message.Int(static_cast<uint32_t>(size));
    // Each key is sent as an index and timecode pair, so the shorter list sets the count: 5
    // indices with 4 timecodes give 4 keys, and the count always agrees with the pairs that
    // follow.
    const size_t keys = std::min(index.keyBlockIndices.size(), index.keyTimecodes.size());
    message.Int(static_cast<uint32_t>(keys));
    for (size_t i = 0; i < keys; ++i) {
        message.Int(static_cast<uint32_t>(index.keyBlockIndices[i]));
        message.Int(static_cast<uint32_t>(index.keyTimecodes[i]));
    }
    return message.Take();
}

ByteBuffer BuildPlayerEventBlockData(const std::string& name,
                                     const std::vector<PlayerEventBlock>& blocks, size_t maxLength,
                                     size_t* blocksTaken) {
    // The count goes on the wire before the blocks, so a first pass only measures how many fit and
    // a second one writes them.
    size_t taken = 0;
    // Opcode, name, its NUL and the block count: a 10-character name starts at 16 bytes.
    size_t length = 1 + name.size() + 1 + 4;
    for (const PlayerEventBlock& block : blocks) {
        const size_t next = length + kBlockHeader + block.data.Length();
        // With that name and a limit of 1400, a 1000-byte block brings the length to 1029; a
        // 500-byte one would make 1542 and stays out. The first block is exempt, so one larger
        // than the limit still gets sent.
        if (taken > 0 && next > maxLength)
            break;
        length = next;
        ++taken;
    }
    Writer message(MacConnection::OP_PLAYER_EVENT_BLOCK_DATA);
    message.Text(name);
    message.Int(static_cast<uint32_t>(taken));
    for (size_t i = 0; i < taken; ++i) {
        const PlayerEventBlock& block = blocks[i];
        message.Int(static_cast<uint32_t>(block.blockIndex));
        message.Byte(block.video ? 1 : 0);
        message.Int(static_cast<uint32_t>(block.timecode));
        message.Int(block.data.Length());
        message.Bytes(block.data.Data(), block.data.Length());
    }
    // Tells the caller how many blocks went in, so that it can carry on with the rest; 0 only when
    // no blocks were given.
    if (blocksTaken != nullptr)
        *blocksTaken = taken;
    return message.Take();
}

}  // namespace vyra
