// MD5 (RFC 1321) for HTTP Digest authentication towards network cameras.
// Not thread-safe: one thread uses an engine at a time; Md5Hex is safe from
// any thread.
#pragma once

#ifndef CRYPTOPP_ENABLE_NAMESPACE_WEAK
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#endif
#include <cryptopp/md5.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace vyra {

class Md5 {
public:
    static constexpr size_t kDigestSize = 16;

    Md5() = default;
    // Digest of text, finalized at once.
    explicit Md5(const std::string& text);

    // Feeds bytes; no effect once finalized.
    void Update(const unsigned char* data, unsigned length);
    void Update(const char* data, unsigned length);
    // Pads and stores the digest; no effect when already finalized.
    void Finalize();
    // 32 lower-case hexadecimal digits; empty before Finalize.
    std::string HexDigest() const;

private:
    CryptoPP::Weak::MD5 m_engine;
    uint8_t m_digest[kDigestSize] = {};
    bool m_finalized = false;
};

std::ostream& operator<<(std::ostream& out, const Md5& md5);

// MD5 of text as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& text);

}  // namespace vyra
