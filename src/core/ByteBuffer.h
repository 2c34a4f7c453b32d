// The one owned byte array of the core: frames, packets, messages, hashes,
// keys and file blocks travel in it. A deep-copying value type; the byte
// after the contents is always 0, so text contents read as a C string.
// Storage grows geometrically and RemoveFront consumes by moving a front
// offset, so a stream that is appended to and consumed from the front costs
// amortised O(n). Not thread-safe: one thread uses a buffer at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyra {

class ByteBuffer {
public:
    // Longest contents a buffer holds, so every length and count also fits
    // the int results below; asking for more leaves the buffer empty.
    static constexpr size_t kMaxLength = 0x7fffffff;

    ByteBuffer() = default;
    // length zero bytes.
    explicit ByteBuffer(unsigned length);
    // A copy of length bytes at data (zero bytes when data is null).
    ByteBuffer(const void* data, unsigned length);
    // strlen(hex) / 2 bytes, byte i from characters 2i and 2i+1 read as one
    // hexadecimal number; a trailing odd character is ignored. A text with a
    // character that is not a hexadecimal digit gives an empty buffer.
    explicit ByteBuffer(const char* hex);

    ByteBuffer(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(const ByteBuffer& other);
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    // Replaces the contents by length bytes from data, or zero bytes when data
    // is null. data may point into this buffer.
    void Set(const void* data, unsigned length);
    // Releases the storage: Data() null, Length() 0. The buffer stays usable.
    void Free();
    // Adds length bytes at the end; data may point into this buffer. On a
    // buffer whose Data() is null it behaves as Set. A total length above
    // kMaxLength leaves the buffer empty.
    void Append(const void* data, unsigned length);
    void Append(const ByteBuffer& other);
    // Drops the first count bytes; dropping everything releases the storage
    // (Data() null). Nothing happens while Data() is null.
    void RemoveFront(unsigned count);

    // Null when the buffer was never given contents, was freed, or was
    // emptied by RemoveFront.
    uint8_t* Data() { return m_storage ? m_storage + m_offset : nullptr; }
    const uint8_t* Data() const { return m_storage ? m_storage + m_offset : nullptr; }
    uint32_t Length() const { return m_length; }

    // Positional access: the caller keeps every position and range inside
    // the contents.
    unsigned GetByte(unsigned position) const { return Data()[position]; }
    void SetByte(int value, int position) { Data()[position] = static_cast<uint8_t>(value); }
    // Copies count bytes from offset; count 0 copies from offset to the end
    // (nothing when offset lies past the end). Returns the bytes copied.
    int ReadBytes(char* destination, int count, int offset) const;
    // Copies count bytes into the contents at offset; count 0 fills from
    // offset to the end. Never grows the buffer. Returns the bytes copied.
    int WriteBytes(const char* source, int count, int offset);
    // The 32-bit integer at offset in host byte order.
    int32_t GetInt32(int offset) const;
    // Writes value at offset as four little-endian bytes; returns 4.
    int PutInt32LE(int value, int offset);

    // Equal lengths, equal reserved words and equal bytes; all empty buffers
    // are equal.
    bool operator==(const ByteBuffer& other) const;

    // Lower-case hexadecimal, two digits per byte; empty for an empty buffer.
    std::string ToHexString() const;

private:
    // Allocates storage of capacity bytes holding length bytes from source
    // (zeros when source is null) and the terminating 0, then releases the
    // old storage, so source may point into it. Empty on allocation failure.
    void Replace(const uint8_t* source, size_t length, size_t capacity);
    // Bytes ReadBytes and WriteBytes copy for count at offset.
    size_t CopyCount(int count, int offset) const;

    uint8_t* m_storage = nullptr;  // allocation of m_capacity bytes, or null
    size_t m_capacity = 0;
    size_t m_offset = 0;  // start of the contents within m_storage
    uint32_t m_length = 0;
    uint32_t m_reserved = 0;  // always zero; copies carry it, operator== compares it
};

// Four bytes of value at any alignment, in host order.
void StoreUInt32(uint32_t value, void* destination);
uint32_t LoadUInt32(const void* source);
// Callers that need a fixed byte order swap only when this is true.
bool IsBigEndianHost();
// Four bytes at any alignment in network (big-endian) order, the order of
// every wire integer unless a format says otherwise.
void StoreBigEndian32(uint32_t value, void* destination);
uint32_t LoadBigEndian32(const void* source);

}  // namespace vyra
