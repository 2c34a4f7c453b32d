/*
 * Converts an event's index to and from its flat byte form. Serialize works out the exact size
 * first, allocates once and lets Writer fill the buffer in field order. Deserialize walks the same
 * order with Reader, which checks lengths against the bytes left, and builds a local index that
 * replaces the object after the last check has passed. The two field orders must change together,
 * along with the size sum in Serialize.
 */
#include "events/EventIndex.h"

#include <cstring>

namespace vyra {

namespace {

// Checks no bounds: the caller must have sized the buffer for everything it is going to write.
class Writer {
public:
    explicit Writer(uint8_t* out) : m_out(out) {}

    void Word(uint32_t value) {
        for (int i = 0; i < 4; ++i) *m_out++ = static_cast<uint8_t>(value >> (8 * i));
    }
    void Bytes(const void* data, size_t length) {
        if (length > 0)
            std::memcpy(m_out, data, length);
        m_out += length;
    }
    void Ints(const std::vector<int32_t>& values) {
        Word(static_cast<uint32_t>(values.size()));
        for (const int32_t value : values) Word(static_cast<uint32_t>(value));
    }

private:
    uint8_t* m_out;
};

class Reader {
public:
    Reader(const uint8_t* in, size_t length) : m_in(in), m_left(length) {}

    bool Word(uint32_t& value) {
        if (m_left < 4)
            return false;
        value = 0;
        // Starts at the highest byte, so the result does not depend on the machine's byte order:
        // 01 02 00 00 gives 2 * 256 + 1 = 513.
        for (int i = 3; i >= 0; --i) value = (value << 8) | m_in[i];
        m_in += 4;
        m_left -= 4;
        return true;
    }
    bool Int(int32_t& value) {
        uint32_t bits;
        if (!Word(bits))
            return false;
        value = static_cast<int32_t>(bits);
        return true;
    }
    // A count, then that many items of itemSize bytes: the count is checked
    // against the bytes left before anything is allocated.
    bool Count(size_t itemSize, size_t& count) {
        uint32_t value;
        // The product is taken in 64 bits, so a huge count cannot wrap to a small one. A count of
        // 3 with 4-byte items needs 12 bytes and is refused when 8 are left.
        if (!Word(value) || uint64_t{value} * itemSize > m_left)
            return false;
        count = value;
        return true;
    }
    bool Ints(std::vector<int32_t>& values) {
        size_t count;
        if (!Count(4, count))
            return false;
        values.resize(count);
        // The results can be ignored because Count has already shown that all the items are there.
        for (int32_t& value : values) Int(value);
        return true;
    }
    // Does no check of its own: call it only with a length that Count has just accepted. The
    // pointer refers to the input buffer and is good only as long as that is.
    const uint8_t* Take(size_t length) {
        const uint8_t* at = m_in;
        m_in += length;
        m_left -= length;
        return at;
    }
    size_t Left() const { return m_left; }

private:
    const uint8_t* m_in;
    size_t m_left;
};

}  // namespace

void EventIndex::Clear() {
    *this = EventIndex();
}

ByteBuffer EventIndex::Serialize() const {
    const uint64_t ints = blockSizes.size() + blockPositions.size() + blockTimecodes.size() +
                          keyBlockIndices.size() + keyTimecodes.size();
    // The 44 is eleven 4-byte words: width, height, duration and eight counts or lengths. A 6-byte
    // name, two blocks with all their lists and one key frame give 6 + 44 + 4 * 8 + 2 = 84 bytes.
    const uint64_t total =
        name.size() + 44 + 4 * ints + videoFlags.size() + uint64_t{codecPrivate.Length()};
    if (total > ByteBuffer::kMaxLength)
        return {};
    ByteBuffer bytes(static_cast<unsigned>(total));
    // A buffer shorter than asked for would be overrun by the writer.
    if (bytes.Length() != total)
        return {};
    Writer out(bytes.Data());
    out.Word(static_cast<uint32_t>(name.size()));
    out.Bytes(name.data(), name.size());
    out.Word(static_cast<uint32_t>(width));
    out.Word(static_cast<uint32_t>(height));
    out.Word(static_cast<uint32_t>(duration));
    out.Ints(blockSizes);
    out.Ints(blockPositions);
    out.Ints(blockTimecodes);
    out.Word(static_cast<uint32_t>(videoFlags.size()));
    for (const bool video : videoFlags) {
        const uint8_t flag = video ? 1 : 0;
        out.Bytes(&flag, 1);
    }
    out.Ints(keyBlockIndices);
    out.Ints(keyTimecodes);
    out.Word(codecPrivate.Length());
    out.Bytes(codecPrivate.Data(), codecPrivate.Length());
    return bytes;
}

bool EventIndex::Deserialize(const ByteBuffer& bytes) {
    Clear();
    Reader in(bytes.Data(), bytes.Length());
    EventIndex index;
    size_t nameLength = 0, flagCount = 0, privateLength = 0;
    // From here ok guards each step by short-circuit, so after the first failure nothing more is
    // read.
    bool ok = in.Count(1, nameLength);
    if (ok)
        index.name.assign(reinterpret_cast<const char*>(in.Take(nameLength)), nameLength);
    ok = ok && in.Int(index.width) && in.Int(index.height) && in.Int(index.duration) &&
         in.Ints(index.blockSizes) && in.Ints(index.blockPositions) &&
         in.Ints(index.blockTimecodes) && in.Count(1, flagCount);
    if (ok) {
        const uint8_t* flags = in.Take(flagCount);
        index.videoFlags.resize(flagCount);
        for (size_t i = 0; i < flagCount; ++i) index.videoFlags[i] = flags[i] != 0;
    }
    ok = ok && in.Ints(index.keyBlockIndices) && in.Ints(index.keyTimecodes) &&
         in.Count(1, privateLength);
    if (ok && privateLength > 0)
        index.codecPrivate.Set(in.Take(privateLength), static_cast<unsigned>(privateLength));
    if (!ok || in.Left() != 0)
        return false;
    // Either all three per-block lists are empty, as in a live index, or each has one item per
    // block. With 3 sizes, 0 or 3 positions pass and 2 do not.
    const size_t blocks = index.blockSizes.size();
    const size_t perBlock = index.blockPositions.size();
    if (index.keyBlockIndices.size() != index.keyTimecodes.size() ||
        index.blockTimecodes.size() != perBlock || index.videoFlags.size() != perBlock ||
        (perBlock != 0 && perBlock != blocks))
        return false;
    *this = std::move(index);
    return true;
}

}  // namespace vyra
