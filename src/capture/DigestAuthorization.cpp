/*
 * Reads a Digest challenge out of a response header and computes the matching authorization line
 * for a GET. ParseDigestChallenge fills a DigestChallenge, and DigestAuthorizationLine hands it
 * with the login, uri, count and cnonce to DigestResponse for the MD5 value. The line repeats the
 * values that were hashed, since the other side must be able to compute the same response from
 * them. No state is kept here: the caller supplies the nonce count and the cnonce for each line.
 */
#include "capture/DigestAuthorization.h"

#include <array>
#include <cstdio>

#include "capture/HttpRequest.h"
#include "core/Md5.h"
#include "core/SecureRandom.h"

namespace vyra {

namespace {

constexpr const char* kDigestMark = "WWW-Authenticate: Digest";

// The quoted value after " name=\"" in challenge; empty when absent.
std::string Parameter(const std::string& challenge, const char* name) {
    // The leading blank keeps a search for nonce from matching inside a longer name such as
    // cnonce.
    const std::string marker = std::string(" ") + name + "=\"";
    const size_t found = FindIgnoringCase(challenge, marker);
    if (found == std::string::npos)
        return {};
    const size_t start = found + marker.size();
    const size_t end = challenge.find('"', start);
    return challenge.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Quoted(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + value + "\"";
}

}  // namespace

std::optional<DigestChallenge> ParseDigestChallenge(const std::string& header) {
    const size_t start = FindIgnoringCase(header, kDigestMark);
    if (start == std::string::npos)
        return std::nullopt;
    // Cutting at the line end keeps the parameters of later header lines, such as the realm of a
    // Basic challenge, out of this one.
    const size_t end = header.find_first_of("\r\n", start);
    const std::string challenge =
        header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    DigestChallenge parsed;
    parsed.nonce = Parameter(challenge, "nonce");
    parsed.opaque = Parameter(challenge, "opaque");
    parsed.realm = Parameter(challenge, "realm");
    parsed.qop = Parameter(challenge, "qop");
    return parsed;
}

std::string DigestResponse(const std::string& login, const std::string& password,
                           const DigestChallenge& challenge, const std::string& method,
                           const std::string& uri, const std::string& nc,
                           const std::string& cnonce) {
    const std::string ha1 = Md5Hex(login + ":" + challenge.realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    // The qop text is tested only for being empty; any other value, such as "auth,auth-int", is
    // answered as plain auth.
    if (challenge.qop.empty())
        return Md5Hex(ha1 + ":" + challenge.nonce + ":" + ha2);
    return Md5Hex(ha1 + ":" + challenge.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
}

std::string DigestAuthorizationLine(const std::string& login, const std::string& password,
                                    const DigestChallenge& challenge, const std::string& uri,
                                    uint32_t nonceCount, const std::string& cnonce) {
    // The same text goes into the hash and the line, so the two cannot differ in padding or case.
    const std::string nc = FormatNonceCount(nonceCount);
    std::string line = "Authorization: Digest ";
    line += Quoted("username", login) + ", ";
    line += Quoted("realm", challenge.realm) + ", ";
    line += Quoted("nonce", challenge.nonce) + ", ";
    line += Quoted("uri", uri) + ", ";
    // The method is fixed to GET here and is part of the hash, so the line does not fit a request
    // with another method or uri.
    line += Quoted("response", DigestResponse(login, password, challenge, "GET", uri, nc, cnonce)) +
            ", ";
    if (!challenge.opaque.empty())
        line += Quoted("opaque", challenge.opaque) + ", ";
    if (!challenge.qop.empty())
        line += "qop=auth, nc=" + nc + ", " + Quoted("cnonce", cnonce);
    return line + "\r\n";
}

std::string FormatNonceCount(uint32_t nonceCount) {
    char text[16];
    // Zero padding gives the eight digits at any count: 26 becomes "0000001a". The largest 32-bit
    // value also has eight, so the text fits.
    std::snprintf(text, sizeof text, "%08x", nonceCount);
    return text;
}

std::string NewDigestCnonce() {
    std::array<uint8_t, 4> bytes{};
    FillSecureRandom(bytes);
    char text[16];
    // Each byte gives two digits, with a leading zero where needed, so the length is fixed: 0x0a
    // is written as "0a".
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

}  // namespace vyra
