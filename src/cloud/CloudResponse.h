// Reading the cloud API's replies: the session cookies of a response's
// "Set-Cookie" headers, the "Cookie" header that carries them back, and the
// "alertTitle" / "alertMessage" pair of a failed request's JSON body. The
// replies come from outside, so every read is bounded and never throws.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyra {

class CloudResponse {
public:
    using Cookie = std::pair<std::string, std::string>;  // name, value

    static constexpr size_t kMaxCookies = 32;
    static constexpr size_t kMaxCookieBytes = 4096;
    static constexpr size_t kMaxAlertBytes = 1024;

    // The name=value pair of each "Set-Cookie" value, in order; a later
    // cookie of the same name replaces an earlier one. Malformed values and
    // values past the caps are skipped.
    static std::vector<Cookie> CookiesFromSetCookieValues(const std::vector<std::string>& values);
    // "a=1; b=2"; empty for no cookies.
    static std::string CookieHeader(const std::vector<Cookie>& cookies);
    // "<alertTitle> - <alertMessage>" when the body is a JSON object with
    // both as texts; nothing otherwise (one alone does not count).
    static std::optional<std::string> AlertText(const std::string& body);
};

}  // namespace vyra
