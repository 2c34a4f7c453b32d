/*
 * Runs SHA-1 as a small state machine around a Crypto++ engine: input goes through Update into
 * m_engine, Final moves the result into m_digest, and GetHash and ReportHash only read that copy.
 * m_finished is the gate between the two phases, so a reused hasher needs Reset before new input
 * counts. The free functions take a local hasher through the whole cycle once.
 */
#include "core/Sha1Hasher.h"

#include <cryptopp/misc.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace vyra {

Sha1Hasher::~Sha1Hasher() {
    m_engine.Restart();
    // A plain memset just before the object dies could be optimised away; this wipe is not.
    CryptoPP::SecureWipeArray(m_digest, kDigestSize);
}

void Sha1Hasher::Reset() {
    m_engine.Restart();
    m_finished = false;
}

void Sha1Hasher::Update(const void* data, unsigned length) {
    if (m_finished || data == nullptr || length == 0)
        return;
    m_engine.Update(static_cast<const CryptoPP::byte*>(data), length);
}

void Sha1Hasher::Final() {
    if (m_finished)
        return;
    // Crypto++ restarts the engine after the digest, so no message state is
    // left behind; m_finished makes a further digest need Reset.
    m_engine.Final(m_digest);
    m_finished = true;
}

bool Sha1Hasher::GetHash(uint8_t out[kDigestSize]) const {
    if (out == nullptr)
        return false;
    std::memcpy(out, m_digest, kDigestSize);
    return true;
}

// Needs a hasher that is not finished: after Final, Update drops every piece, yet the result would
// still be true.
bool Sha1Hasher::HashFile(const char* path) {
    if (path == nullptr)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file)
        return false;
    auto piece = std::make_unique<uint8_t[]>(kFilePieceSize);
    size_t read;
    // A full piece means there may be more. A file of exactly kFilePieceSize bytes takes a second
    // read of 0 bytes, which Update ignores.
    do {
        read = std::fread(piece.get(), 1, kFilePieceSize, file.get());
        Update(piece.get(), static_cast<unsigned>(read));
    } while (read == kFilePieceSize);
    // A short read means end of file or an error, and only the stream flags tell which. Bytes read
    // before an error are already hashed.
    return std::feof(file.get()) != 0 && std::ferror(file.get()) == 0;
}

bool Sha1Hasher::ReportHash(std::string& out, int format) const {
    const char* first;
    const char* further;
    switch (format) {
        case 0:
            first = "%02X";
            further = " %02X";
            break;
        case 1:
            first = "%u";
            further = " %u";
            break;
        case 2:
            first = further = "%02X";
            break;
        default:
            return false;
    }
    std::string text;
    // The longest item is " 255" with its terminator, 5 bytes.
    char item[8];
    for (size_t i = 0; i < kDigestSize; ++i) {
        const int written = std::snprintf(item, sizeof item, i == 0 ? first : further,
                                          static_cast<unsigned>(m_digest[i]));
        text.append(item, static_cast<size_t>(written));
    }
    out = std::move(text);
    return true;
}

bool Sha1Hasher::ReportHash(char* out, size_t outSize, int format) const {
    if (out == nullptr)
        return false;
    std::string text;
    // The terminator counts: format 0 needs 60 bytes (2 + 19 * 3 + 1), format 2 needs 41 and
    // format 1 up to 80.
    if (!ReportHash(text, format) || text.size() + 1 > outSize)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

void Sha1Digest(uint8_t out[Sha1Hasher::kDigestSize], const void* data, int length) {
    Sha1Hasher hasher;
    // Tested while still signed, since a negative length cast to unsigned would become a huge one.
    if (length > 0)
        hasher.Update(data, static_cast<unsigned>(length));
    hasher.Final();
    hasher.GetHash(out);
}

void Sha1DigestWithInt(uint8_t out[Sha1Hasher::kDigestSize], const void* data, int length,
                       int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    // Shifts fix the byte order whatever the host's: 0x01020304 is hashed as 04 03 02 01.
    const uint8_t prefix[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                               static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    Sha1Hasher hasher;
    hasher.Update(prefix, sizeof prefix);
    if (length > 0)
        hasher.Update(data, static_cast<unsigned>(length));
    hasher.Final();
    hasher.GetHash(out);
}

}  // namespace vyra
