/*
 * Builds the viewer's requests as raw bytes and decodes the replies into structs. Requests that
 * carry a name start from Named, and Put32 appends any numbers after it. Each parser checks the
 * opcode, walks the remaining bytes with one Reader and accepts the result only if AtEnd holds. A
 * Reader failure is sticky, so several fields can be read in a row and tested once; reads must
 * follow the wire order, as the position only moves forward.
 */
#include "peers/ViewerEventMessages.h"

#include <cstring>

namespace vyra::test::ViewerEventMessages {

namespace {

constexpr uint8_t kList = 80, kListReply = 81, kThumbnail = 82, kThumbnailReply = 83, kInfo = 84,
                  kInfoReply = 85, kBlocks = 86, kBlocksReply = 87, kDelete = 88, kDeleteAll = 89;

// Shifts of 24, 16, 8 and 0 put the highest byte first, so 258 is appended as 0, 0, 1, 2.
void Put32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The two extra bytes are the opcode in front and the closing NUL, which the zero fill has already
// written: a 3-byte name gives 5 bytes.
Bytes Named(uint8_t op, const std::string& name) {
    Bytes message(name.size() + 2, 0);
    message[0] = op;
    std::memcpy(message.data() + 1, name.data(), name.size());
    return message;
}

// Reads fields in order; any read past the end spoils the whole parse.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_at == m_bytes.size(); }
    size_t Left() const { return m_ok ? m_bytes.size() - m_at : 0; }

    uint8_t Byte() { return Need(1) ? m_bytes[m_at++] : 0; }
    uint32_t U32() {
        if (!Need(4))
            return 0;
        const uint8_t* p = m_bytes.data() + m_at;
        m_at += 4;
        // The bytes are widened to unsigned before shifting, since 128 or more shifted by 24 would
        // not fit in an int.
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    std::string Text() {
        if (!m_ok)
            return {};
        const void* nul = std::memchr(m_bytes.data() + m_at, 0, m_bytes.size() - m_at);
        if (nul == nullptr) {
            m_ok = false;
            return {};
        }
        const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_bytes.data());
        std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_at), end - m_at);
        // Steps over the NUL too, so an empty name still uses up one byte.
        m_at = end + 1;
        return text;
    }
    Bytes Raw(uint64_t n) {
        if (!Need(n))
            return {};
        Bytes out(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at),
                  m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + n));
        m_at += n;
        return out;
    }
    // A count of items of at least itemSize bytes each that the rest can hold.
    bool Fits(uint64_t count, uint64_t itemSize) {
        // A 32-bit count times these small sizes cannot wrap in 64 bits. With 20 bytes left, 3
        // items of 9 bytes need 27 and fail before the caller loops or stores anything.
        if (count * itemSize > Left())
            m_ok = false;
        return m_ok;
    }

private:
    bool Need(uint64_t n) {
        // m_at never passes the size, so this subtraction cannot wrap, whereas m_at + n could for
        // a huge n.
        if (m_ok && m_bytes.size() - m_at < n)
            m_ok = false;
        return m_ok;
    }
    std::span<const uint8_t> m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

bool Starts(std::span<const uint8_t> message, uint8_t op) {
    return !message.empty() && message[0] == op;
}

}  // namespace

Bytes ListRequest() {
    return {kList};
}

Bytes ThumbnailRequest(const std::string& name, std::optional<uint32_t> side) {
    Bytes message = Named(kThumbnail, name);
    if (side)
        Put32(message, *side);
    return message;
}

Bytes PlayerInfoRequest(const std::string& name) {
    return Named(kInfo, name);
}

Bytes BlockDataRequest(const std::string& name, uint32_t first, uint32_t count) {
    Bytes message = Named(kBlocks, name);
    Put32(message, first);
    Put32(message, count);
    return message;
}

Bytes DeleteRequest(const std::string& name) {
    return Named(kDelete, name);
}

Bytes DeleteAllRequest() {
    return {kDeleteAll};
}

std::optional<std::vector<ListEntry>> ParseList(std::span<const uint8_t> message) {
    if (!Starts(message, kListReply))
        return std::nullopt;
    Reader r(message.subspan(1));
    const uint32_t count = r.U32();
    // The smallest entry is 9 bytes: the NUL of an empty name and two 4-byte numbers. Longer names
    // can still exhaust the data, hence the Ok test in the loop.
    if (!r.Fits(count, 9))
        return std::nullopt;
    std::vector<ListEntry> entries;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        ListEntry entry;
        entry.name = r.Text();
        entry.duration = r.U32();
        entry.size = r.U32();
        entries.push_back(std::move(entry));
    }
    if (!r.AtEnd())
        return std::nullopt;
    return entries;
}

std::optional<Thumbnail> ParseThumbnail(std::span<const uint8_t> message) {
    if (!Starts(message, kThumbnailReply))
        return std::nullopt;
    Reader r(message.subspan(1));
    Thumbnail thumbnail;
    thumbnail.name = r.Text();
    thumbnail.jpeg = r.Raw(r.U32());
    if (!r.AtEnd())
        return std::nullopt;
    return thumbnail;
}

std::optional<PlayerInfo> ParsePlayerInfo(std::span<const uint8_t> message) {
    if (!Starts(message, kInfoReply))
        return std::nullopt;
    Reader r(message.subspan(1));
    PlayerInfo info;
    info.name = r.Text();
    info.width = r.U32();
    info.height = r.U32();
    info.duration = r.U32();
    info.codecPrivate = r.Raw(r.U32());
    const uint32_t blocks = r.U32();
    if (!r.Fits(blocks, 4))
        return std::nullopt;
    // Needs no Ok test, because Fits has shown that all these fixed-size items are present.
    for (uint32_t i = 0; i < blocks; ++i) info.blockSizes.push_back(r.U32());
    const uint32_t keys = r.U32();
    if (!r.Fits(keys, 8))
        return std::nullopt;
    for (uint32_t i = 0; i < keys; ++i) {
        // Read on its own line because C++ does not fix the order in which two call arguments are
        // evaluated.
        const uint32_t index = r.U32();
        info.keyBlocks.emplace_back(index, r.U32());
    }
    if (!r.AtEnd())
        return std::nullopt;
    return info;
}

std::optional<BlockData> ParseBlockData(std::span<const uint8_t> message) {
    if (!Starts(message, kBlocksReply))
        return std::nullopt;
    Reader r(message.subspan(1));
    BlockData data;
    data.name = r.Text();
    const uint32_t count = r.U32();
    // 13 is a block without data: index 4, video 1, timecode 4, length 4.
    if (!r.Fits(count, 13))
        return std::nullopt;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        Block block;
        block.index = r.U32();
        block.video = r.Byte() != 0;
        block.timecode = r.U32();
        block.data = r.Raw(r.U32());
        data.blocks.push_back(std::move(block));
    }
    if (!r.AtEnd())
        return std::nullopt;
    return data;
}

}  // namespace vyra::test::ViewerEventMessages
