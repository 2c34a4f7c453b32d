/*
 * Assembles header lines and query text for camera requests, and screens or searches text that
 * comes from outside. The line builders take host and port from the URL helpers and close each
 * line themselves, so a caller can simply join the results. No function keeps state between calls.
 */
#include "capture/HttpRequest.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "capture/CameraUrl.h"
#include "core/Base64Codec.h"
#include "core/HexText.h"

namespace vyra {

namespace {

// The version cameras are told in every request.
constexpr unsigned kAgentVersion[] = {1, 3, 4, 7};

// tolower is undefined for negative values other than EOF, so the byte is made unsigned first.
char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

std::string HttpHostLine(const std::string& url) {
    std::string line = "Host: " + UrlHost(url);
    const int port = UrlPort(url);
    if (port != 80)
        line += ":" + std::to_string(port);
    return line + "\r\n";
}

std::string HttpUserAgentLine() {
    char version[64];
    std::snprintf(version, sizeof version, "%u.%u.%u.%u", kAgentVersion[0], kAgentVersion[1],
                  kAgentVersion[2], kAgentVersion[3]);
    return std::string("User-Agent: VyraSource ") + version + "\r\n";
}

std::string HttpBasicAuthorizationLine(const std::string& login, const std::string& password) {
    const std::string credentials = login + ":" + password;
    // Only two empty strings join to a bare colon; an empty login with password x gives :x and
    // still yields a line.
    if (credentials == ":")
        return {};
    return "Authorization: Basic " +
           Base64Encode(reinterpret_cast<const uint8_t*>(credentials.data()),
                        static_cast<int>(credentials.size())) +
           "\r\n";
}

std::string PercentEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up shift to a table index of 0 to 15; a 0xC3 byte
        // becomes %C3.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        }
    }
    return encoded;
}

std::string PercentDecode(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing %4 is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // %41 gives 4 * 16 + 1 = 65, the letter A. Output is not scanned again, so %2541
                // ends as %41.
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

bool HasControlCharacter(const std::string& text) {
    for (const char c : text) {
        // Without the unsigned cast, UTF-8 bytes could be negative and count as control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

size_t FindIgnoringCase(const std::string& text, const std::string& needle, size_t from) {
    // An empty needle matches at from itself, up to and including the end of the text.
    if (needle.empty())
        return from <= text.size() ? from : std::string::npos;
    if (text.size() < needle.size())
        return std::string::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && Lower(text[i + j]) == Lower(needle[j])) ++j;
        if (j == needle.size())
            return i;
    }
    return std::string::npos;
}

bool IsUsableCameraUrl(const std::string& url) {
    return url.size() <= kMaxCameraUrlLength && !HasControlCharacter(url);
}

}  // namespace vyra
