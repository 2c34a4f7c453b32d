// SHA-1 (FIPS 180-1) for the account and camera hashes, the settings key,
// the transport's message hash and key derivation. One hasher serves one
// digest: Final leaves the digest readable and wipes the running state, and
// Update and Final do nothing more until Reset. Not thread-safe: one thread
// uses a hasher at a time; the free functions are safe from any thread.
#pragma once

#include <cryptopp/sha.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyra {

class Sha1Hasher {
public:
    static constexpr size_t kDigestSize = 20;
    // HashFile reads the file in pieces of this size.
    static constexpr size_t kFilePieceSize = 524800;

    Sha1Hasher() = default;
    ~Sha1Hasher();
    Sha1Hasher(const Sha1Hasher&) = delete;
    Sha1Hasher& operator=(const Sha1Hasher&) = delete;

    // Starts a new digest; the previous digest stays readable until Final.
    void Reset();
    void Update(const void* data, unsigned length);
    // Pads, stores the digest and wipes the running state.
    void Final();

    // Copies the digest (zeros before the first Final); false when out is null.
    bool GetHash(uint8_t out[kDigestSize]) const;

    // Feeds the whole file. False for a null path, a file that cannot be
    // opened or a read error. The caller still calls Final.
    bool HashFile(const char* path);

    // The digest as text: format 0 upper-case hexadecimal pairs separated by
    // single blanks, 1 the byte values in decimal separated by single blanks,
    // 2 upper-case hexadecimal without blanks. Writes the text and its
    // terminating 0 into out; false, writing nothing, for another format, a
    // null out or an outSize too small for the text.
    bool ReportHash(char* out, size_t outSize, int format) const;
    // Same text and result; out is left alone on false.
    bool ReportHash(std::string& out, int format) const;

private:
    CryptoPP::SHA1 m_engine;
    uint8_t m_digest[kDigestSize] = {};
    bool m_finished = false;
};

// SHA-1 of length bytes at data (a negative length counts as 0).
void Sha1Digest(uint8_t out[Sha1Hasher::kDigestSize], const void* data, int length);

// SHA-1 of the four bytes of value in little-endian order followed by length
// bytes at data. The little-endian order is part of the transport's wire
// format (the value is the message's sequence number).
void Sha1DigestWithInt(uint8_t out[Sha1Hasher::kDigestSize], const void* data, int length,
                       int32_t value);

}  // namespace vyra
