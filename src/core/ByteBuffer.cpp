/*
 * Keeps one malloc block in which the live bytes sit between a consumed front and spare room,
 * followed by a 0 byte. Set and copying go through Replace, which builds a compact new block.
 * Append writes into the spare room, slides the contents down or grows the block, and RemoveFront
 * advances the offset that makes sliding possible. A failed allocation or an excessive length
 * leaves the buffer without storage, so callers notice it by a null Data(), not by a return value.
 * Append, RemoveFront and assignment can move or free the block, which invalidates pointers taken
 * from Data() earlier.
 */
#include "core/ByteBuffer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/HexText.h"

namespace vyra {

ByteBuffer::ByteBuffer(unsigned length) {
    Set(nullptr, length);
}

ByteBuffer::ByteBuffer(const void* data, unsigned length) {
    Set(data, length);
}

ByteBuffer::ByteBuffer(const char* hex) {
    if (hex == nullptr)
        return;
    const std::string_view text(hex);
    // Checked before the cast below, which would cut a larger count to 32 bits. "a1b2c" has 5
    // characters, so 5 / 2 = 2 bytes are allocated.
    if (text.size() / 2 > kMaxLength)
        return;
    Set(nullptr, static_cast<unsigned>(text.size() / 2));
    if (m_storage != nullptr && !DecodeHexPairs(text, Data()))
        Free();
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) : m_reserved(other.m_reserved) {
    if (other.m_storage != nullptr)
        Replace(other.Data(), other.m_length, size_t{other.m_length} + 1);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_storage(other.m_storage),
      m_capacity(other.m_capacity),
      m_offset(other.m_offset),
      m_length(other.m_length),
      m_reserved(other.m_reserved) {
    // Cleared first, so that Free resets the source's other fields without releasing the block
    // this object now owns.
    other.m_storage = nullptr;
    other.Free();
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this == &other)
        return *this;
    if (other.m_storage == nullptr) {
        Free();
    } else {
        Replace(other.Data(), other.m_length, size_t{other.m_length} + 1);
    }
    m_reserved = other.m_reserved;
    return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this == &other)
        return *this;
    std::free(m_storage);
    m_storage = other.m_storage;
    m_capacity = other.m_capacity;
    m_offset = other.m_offset;
    m_length = other.m_length;
    m_reserved = other.m_reserved;
    other.m_storage = nullptr;
    other.Free();
    return *this;
}

ByteBuffer::~ByteBuffer() {
    std::free(m_storage);
}

void ByteBuffer::Replace(const uint8_t* source, size_t length, size_t capacity) {
    auto* storage = static_cast<uint8_t*>(std::malloc(capacity));
    if (storage == nullptr) {
        Free();
        return;
    }
    if (source != nullptr) {
        std::memcpy(storage, source, length);
    } else {
        std::memset(storage, 0, length);
    }
    // Callers pass a capacity of length + 1, so this index lies inside the block. A length of 0
    // still allocates one byte, which is why an empty array has a non-null Data().
    storage[length] = 0;
    std::free(m_storage);  // only now: source may have pointed into it
    m_storage = storage;
    m_capacity = capacity;
    m_offset = 0;
    m_length = static_cast<uint32_t>(length);
}

void ByteBuffer::Set(const void* data, unsigned length) {
    m_reserved = 0;
    if (length > kMaxLength) {
        Free();
        return;
    }
    Replace(static_cast<const uint8_t*>(data), length, size_t{length} + 1);
}

void ByteBuffer::Free() {
    std::free(m_storage);
    m_storage = nullptr;
    m_capacity = 0;
    m_offset = 0;
    m_length = 0;
    m_reserved = 0;
}

void ByteBuffer::Append(const void* data, unsigned length) {
    if (m_storage == nullptr) {
        Set(data, length);
        return;
    }
    const size_t total = size_t{m_length} + length;
    if (total > kMaxLength) {
        Free();
        return;
    }
    const auto* source = static_cast<const uint8_t*>(data);
    uint8_t* released = nullptr;
    // The extra 1 is the terminator. With capacity 11, offset 0 and 10 bytes held, adding 5 needs
    // 16 bytes, so the contents must slide or grow.
    if (m_offset + total + 1 > m_capacity) {
        // Moving the contents down costs no more than the bytes consumed since
        // the last move, otherwise grow by doubling. With the offset at least
        // the length, the move leaves the old contents intact, so a source
        // inside them still reads the right bytes.
        if (m_offset >= m_length && total + 1 <= m_capacity) {
            std::memmove(m_storage, m_storage + m_offset, m_length);
            m_offset = 0;
        } else {
            // In that example max(16, 22) gives 22 bytes. The cap at kMaxLength + 1 still leaves
            // room for total + 1, because total was checked above.
            const size_t capacity = std::min(std::max(total + 1, 2 * m_capacity), kMaxLength + 1);
            auto* storage = static_cast<uint8_t*>(std::malloc(capacity));
            if (storage == nullptr) {
                Free();
                return;
            }
            std::memcpy(storage, m_storage + m_offset, m_length);
            released = m_storage;  // freed after the copy below: source may point into it
            m_storage = storage;
            m_capacity = capacity;
            m_offset = 0;
        }
    }
    uint8_t* end = m_storage + m_offset + m_length;
    if (source != nullptr) {
        // After a slide down, a source inside the old contents can overlap the destination, which
        // memcpy does not allow.
        std::memmove(end, source, length);
    } else {
        std::memset(end, 0, length);
    }
    end[length] = 0;
    m_length = static_cast<uint32_t>(total);
    std::free(released);
}

void ByteBuffer::Append(const ByteBuffer& other) {
    // An empty other still turns a null buffer into an empty array, as Set does.
    Append(other.Data(), other.m_length);
}

void ByteBuffer::RemoveFront(unsigned count) {
    if (m_storage == nullptr)
        return;
    // Past this test at least one byte remains. An emptied buffer has given its block back, so the
    // next Append starts afresh through Set.
    if (count >= m_length) {
        Free();
        return;
    }
    m_offset += count;
    m_length -= count;
    // Keep the consumed front below half the storage; the move (terminator
    // included) is paid for by the bytes consumed.
    if (m_offset > m_capacity / 2) {
        // With capacity 22, an offset of 11 stays as it is and 12 causes the move.
        std::memmove(m_storage, m_storage + m_offset, size_t{m_length} + 1);
        m_offset = 0;
    }
}

// A positive count is returned unclipped, so the caller must keep offset + count within the
// contents. With 10 bytes held, count 0 gives 6 at offset 4 and 0 at offset 10.
size_t ByteBuffer::CopyCount(int count, int offset) const {
    if (count < 0 || offset < 0 || m_storage == nullptr)
        return 0;
    if (count > 0)
        return static_cast<size_t>(count);
    // count 0: from offset to the end, nothing when offset lies past it
    const auto start = static_cast<size_t>(offset);
    return start < m_length ? m_length - start : 0;
}

int ByteBuffer::ReadBytes(char* destination, int count, int offset) const {
    const size_t bytes = CopyCount(count, offset);
    if (bytes > 0)
        std::memcpy(destination, Data() + offset, bytes);
    return static_cast<int>(bytes);
}

int ByteBuffer::WriteBytes(const char* source, int count, int offset) {
    const size_t bytes = CopyCount(count, offset);
    if (bytes > 0)
        std::memcpy(Data() + offset, source, bytes);
    return static_cast<int>(bytes);
}

// Reads host order, while PutInt32LE writes little-endian bytes, so the two mirror each other only
// on a little-endian host. Four bytes must exist at offset.
int32_t ByteBuffer::GetInt32(int offset) const {
    return static_cast<int32_t>(LoadUInt32(Data() + offset));
}

int ByteBuffer::PutInt32LE(int value, int offset) {
    uint32_t bits = static_cast<uint32_t>(value);
    if (IsBigEndianHost())
        bits = __builtin_bswap32(bits);
    StoreUInt32(bits, Data() + offset);
    return 4;
}

bool ByteBuffer::operator==(const ByteBuffer& other) const {
    if (m_length != other.m_length || m_reserved != other.m_reserved)
        return false;
    // The length test keeps null pointers away from memcmp and makes a buffer without storage
    // equal to an empty array.
    return m_length == 0 || std::memcmp(Data(), other.Data(), m_length) == 0;
}

std::string ByteBuffer::ToHexString() const {
    return HexString(Data(), m_length);
}

void StoreUInt32(uint32_t value, void* destination) {
    // Copying bytes avoids an unaligned access through a uint32_t pointer.
    std::memcpy(destination, &value, sizeof value);
}

uint32_t LoadUInt32(const void* source) {
    uint32_t value;
    std::memcpy(&value, source, sizeof value);
    return value;
}

bool IsBigEndianHost() {
    return std::endian::native == std::endian::big;
}

namespace {
// The swap is its own inverse, so storing and loading share it. On a little-endian host 0x01020304
// becomes 0x04030201, which lies in memory as 01 02 03 04.
uint32_t SwapIfLittle(uint32_t value) {
    return IsBigEndianHost() ? value : __builtin_bswap32(value);
}
}  // namespace

void StoreBigEndian32(uint32_t value, void* destination) {
    StoreUInt32(SwapIfLittle(value), destination);
}

uint32_t LoadBigEndian32(const void* source) {
    return SwapIfLittle(LoadUInt32(source));
}

}  // namespace vyra
