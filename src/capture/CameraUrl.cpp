/*
 * Cuts camera URLs apart by plain text search, without checking or decoding them. Host and port
 * share one route: Authority takes the text between "://" and the next "/", HostAndPort drops the
 * user-info, and the first ":" that is left parts the two. Base and path split at that same "/",
 * so for a URL that has one they join up to the whole again. The family tests search a lower-cased
 * copy of the entire URL.
 */
#include "capture/CameraUrl.h"

#include <cctype>
#include <climits>

namespace vyra {

namespace {

constexpr char kSchemeMark[] = "://";
// Must equal the length of kSchemeMark without its terminating zero.
constexpr size_t kSchemeMarkLength = 3;

// The text between "://" and the next "/" (the authority); false when the
// URL has no "://".
bool Authority(const std::string& url, std::string& authority) {
    const size_t scheme = url.find(kSchemeMark);
    if (scheme == std::string::npos)
        return false;
    const size_t start = scheme + kSchemeMarkLength;
    const size_t slash = url.find('/', start);
    authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    return true;
}

// The authority without "user:password@": a password may hold ":" and
// digits, so it must never be read as a port.
std::string HostAndPort(const std::string& authority) {
    // The last "@" counts, so a password may hold one too: "u:p@8@cam:81" gives "cam:81".
    const size_t at = authority.rfind('@');
    return at == std::string::npos ? authority : authority.substr(at + 1);
}

// Only the URL is lowered, so fragment must be given in lower case. The cast to unsigned char is
// needed because tolower is undefined for negative char values.
bool ContainsLowered(const std::string& url, const char* fragment) {
    std::string lowered(url);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered.find(fragment) != std::string::npos;
}

}  // namespace

std::string UrlHost(const std::string& url) {
    std::string authority;
    if (!Authority(url, authority))
        return {};
    const std::string host = HostAndPort(authority);
    return host.substr(0, host.find(':'));
}

int UrlPort(const std::string& url) {
    std::string authority;
    if (!Authority(url, authority))
        return -1;
    const std::string host = HostAndPort(authority);
    const size_t colon = host.find(':');
    if (colon == std::string::npos)
        return 80;
    // "%u" reading: leading digits only; no digit at all keeps the default.
    size_t position = colon + 1;
    // "cam:" and "cam:x" give 80, while "cam:81x" gives 81.
    if (position >= host.size() || !std::isdigit(static_cast<unsigned char>(host[position])))
        return 80;
    long long port = 0;
    while (position < host.size() && std::isdigit(static_cast<unsigned char>(host[position]))) {
        port = port * 10 + (host[position] - '0');
        // Tested after every digit, so port is at most INT_MAX before the next multiplication and
        // the long long cannot overflow however many digits follow.
        if (port > INT_MAX)
            return INT_MAX;  // no such port; the connect refuses it
        ++position;
    }
    return static_cast<int>(port);
}

std::string UrlPath(const std::string& url) {
    const size_t scheme = url.find(kSchemeMark);
    if (scheme == std::string::npos)
        return {};
    const size_t slash = url.find('/', scheme + kSchemeMarkLength);
    // A request line needs a path, hence "/" for a URL that ends after its host.
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

std::string UrlBase(const std::string& url) {
    const size_t scheme = url.find(kSchemeMark);
    if (scheme == std::string::npos)
        return url;
    const size_t slash = url.find('/', scheme + kSchemeMarkLength);
    return slash == std::string::npos ? url : url.substr(0, slash);
}

bool IsCgiMjpgUrl(const std::string& url) {
    return ContainsLowered(url, "/cgi/mjpg/mjpg.cgi") ||
           ContainsLowered(url, "/cgi/mjpg/mjpeg.cgi") ||
           ContainsLowered(url, "/cgi/jpg/image.cgi") || ContainsLowered(url, "/cgi/mjpg.cgi");
}

bool IsVideoCgiUrl(const std::string& url) {
    return ContainsLowered(url, "/video.cgi");
}

bool IsVideoMjpgUrl(const std::string& url) {
    return ContainsLowered(url, "/video.mjpg");
}

bool IsNphMotionJpegUrl(const std::string& url) {
    return ContainsLowered(url, "/nphmotionjpeg");
}

}  // namespace vyra
