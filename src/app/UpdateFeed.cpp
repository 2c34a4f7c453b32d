/*
 * Turns the bytes of a feed into a version and an optional link, or into the first error met.
 * Parse checks size, then JSON shape, then version, and hands a link that is present to IsWebLink;
 * a feed comes back only when all of these pass.
 */
#include "app/UpdateFeed.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace vyra {
namespace {

// prefix must be lower case, since only text is folded.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

bool UpdateFeed::IsWebLink(std::string_view url) {
    if (url.size() > kMaxUrlBytes)
        return false;
    for (const char c : url) {
        // Without the cast, a byte above 0x7f could be negative as a plain char and fail the 0x20
        // test.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    size_t hostStart;
    if (StartsWithNoCase(url, "https://")) {
        hostStart = 8;
    } else if (StartsWithNoCase(url, "http://")) {
        hostStart = 7;
    } else {
        return false;
    }
    return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' &&
           url[hostStart] != '#';
}

std::variant<UpdateFeed, UpdateFeed::Error> UpdateFeed::Parse(std::string_view body) {
    if (body.size() > kMaxBytes)
        return Error::kTooLarge;
    // With exceptions off, malformed text yields a discarded value.
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return Error::kNotValid;
    const auto version = document.find("version");
    if (version == document.end() || !version->is_string())
        return Error::kNotValid;
    UpdateFeed feed;
    feed.versionText = version->get<std::string>();
    const auto parsed = DottedVersion::Parse(feed.versionText);
    if (!parsed)
        return Error::kNotValid;
    feed.version = *parsed;
    const auto url = document.find("url");
    if (url != document.end()) {
        // A null url is refused here, unlike an absent one.
        if (!url->is_string())
            return Error::kNotValid;
        std::string link = url->get<std::string>();
        if (!IsWebLink(link))
            return Error::kUnsafeLink;
        feed.url = std::move(link);
    }
    return feed;
}

}  // namespace vyra
