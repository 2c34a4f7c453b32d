// HTTP Digest access authentication (RFC 2617, MD5, qop "auth" or none)
// towards network cameras: reading a camera's challenge out of a 401 header
// and writing the "Authorization: Digest" line of a request. Pure functions
// (NewDigestCnonce reads the kernel's generator); safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vyra {

struct DigestChallenge {
    std::string nonce;
    std::string opaque;
    std::string realm;
    std::string qop;  // empty: the RFC 2069 response, without nc and cnonce
};

// The challenge runs from "WWW-Authenticate: Digest" (any case) to the first
// line end after it. Each parameter is found by a blank, its name, "=" and a
// double quote (any case), and runs to the next double quote or the end of
// the challenge; a missing one stays empty. Nullopt when the header has no
// Digest challenge.
std::optional<DigestChallenge> ParseDigestChallenge(const std::string& header);

// The 32 lower-case hex digits of the response: with a qop
// MD5(HA1:nonce:nc:cnonce:auth:HA2), without MD5(HA1:nonce:HA2), where
// HA1 = MD5(login:realm:password) and HA2 = MD5(method:uri).
std::string DigestResponse(const std::string& login, const std::string& password,
                           const DigestChallenge& challenge, const std::string& method,
                           const std::string& uri, const std::string& nc,
                           const std::string& cnonce);

// The request line for a GET of uri:
//   Authorization: Digest username="L", realm="R", nonce="N", uri="U",
//   response="X", [opaque="O", ][qop=auth, nc=NC, cnonce="C"]\r\n
// (one line; without a qop it ends in ", " before the line end).
std::string DigestAuthorizationLine(const std::string& login, const std::string& password,
                                    const DigestChallenge& challenge, const std::string& uri,
                                    uint32_t nonceCount, const std::string& cnonce);

// nc as eight lower-case hex digits.
std::string FormatNonceCount(uint32_t nonceCount);
// Eight lower-case hex digits the camera cannot guess.
std::string NewDigestCnonce();

}  // namespace vyra
