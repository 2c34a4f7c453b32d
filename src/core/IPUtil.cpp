#include "core/IPUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <string_view>

#include "core/PXAnalytics.h"

namespace vyra {

namespace {

// The system resolver keeps at most three servers.
constexpr int kMaxNameServers = 3;
// resolv.conf is a few lines; a larger file is read only this far.
constexpr size_t kMaxResolvConfBytes = 64 * 1024;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The file's first kMaxResolvConfBytes; nullopt when it cannot be opened or read.
std::optional<std::string> ReadCapped(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return std::nullopt;
    std::string text(kMaxResolvConfBytes, '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    text.resize(got);
    return text;
}

}  // namespace

IPUtil::Availability IPUtil::ParseResolvConf(const std::string& text) {
    Availability result;
    int servers = 0;
    size_t start = 0;
    while (start < text.size() && servers < kMaxNameServers) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;

        // As the resolver reads it: the keyword at the start of the line,
        // then blanks, then the address up to a blank, comment or line end.
        constexpr std::string_view kKeyword = "nameserver";
        if (line.substr(0, kKeyword.size()) != kKeyword || line.size() == kKeyword.size() ||
            !IsBlank(line[kKeyword.size()]))
            continue;
        line.remove_prefix(kKeyword.size());
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        const size_t stop = line.find_first_of(" \t\r;#");
        std::string address(line.substr(0, stop));
        // A scope ("fe80::1%eth0") does not change the family.
        const size_t percent = address.find('%');
        if (percent != std::string::npos)
            address.resize(percent);

        in_addr v4{};
        in6_addr v6{};
        if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
            result.ipv4 = true;
            ++servers;
        } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
            result.ipv6 = true;
            ++servers;
        }
    }
    return result;
}

std::optional<IPUtil::Availability> IPUtil::checkIPVersionAvailabilityWithReachabilityNetworkStatus(
    int status) {
    return checkIPVersionAvailabilityWithReachabilityNetworkStatus(status, kResolvConfPath);
}

std::optional<IPUtil::Availability> IPUtil::checkIPVersionAvailabilityWithReachabilityNetworkStatus(
    int status, const std::string& resolvConfPath) {
    const std::optional<std::string> text = ReadCapped(resolvConfPath);
    if (!text)
        return std::nullopt;
    const Availability availability = ParseResolvConf(*text);
    PXAnalytics::logIPVersionAvailabilityForReachabilityNetworkStatus(status, availability.ipv4,
                                                                      availability.ipv6);
    return availability;
}

}  // namespace vyra
