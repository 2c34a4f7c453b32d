// The update feed: a small JSON document, published by us, that names the
// newest release and its download page. Read from the network, so it is
// bounded and checked before anything of it is used. Pure functions; safe
// from any thread.
//
// Format (UTF-8 JSON object of at most kMaxBytes; other members ignored):
//   {"version": "1.2.0", "url": "https://www.vyrasource.net/download"}
// "version": a DottedVersion. "url": the download page of that release, an
// http or https address of at most kMaxUrlBytes without spaces or control
// characters; when absent the caller uses the build's download page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/DottedVersion.h"

namespace vyra {

class UpdateFeed {
public:
    static constexpr size_t kMaxBytes = 16 * 1024;
    static constexpr size_t kMaxUrlBytes = 2048;

    enum class Error { kTooLarge, kNotValid, kUnsafeLink };

    DottedVersion version;
    std::string versionText;
    std::optional<std::string> url;

    static std::variant<UpdateFeed, Error> Parse(std::string_view body);
    // An http or https address with a host, within the cap, without spaces
    // or control characters.
    static bool IsWebLink(std::string_view url);
};

}  // namespace vyra
