/*
 * Turns reply headers and bodies into plain values and writes cookies back out. Set-Cookie values
 * are cut to their first pair, trimmed and checked before they enter the list, which is why
 * CookieHeader can join names and values without escaping them.
 */
#include "cloud/CloudResponse.h"

#include <nlohmann/json.hpp>

namespace vyra {

namespace {

std::string Trimmed(const std::string& text) {
    const auto start = text.find_first_not_of(" \t");
    // Blank text has no first character to keep, so it becomes empty; the caller rejects an empty
    // name but accepts an empty value.
    if (start == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// A cookie name or value must not break the header it is sent back in.
bool IsHeaderSafe(const std::string& text, bool isName) {
    // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up are not taken for negative
    // values below 0x20 and refused.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == ';' || c == ',')
            return false;
        if (isName && (c == '=' || c == ' ' || c == '\t'))
            return false;
    }
    return true;
}

}  // namespace

std::vector<CloudResponse::Cookie> CloudResponse::CookiesFromSetCookieValues(
    const std::vector<std::string>& values) {
    std::vector<Cookie> cookies;
    for (const std::string& value : values) {
        if (value.size() > kMaxCookieBytes)
            continue;
        // Attributes after the first semicolon are ignored, and only the first equals sign splits
        // the pair: "sid=a=b; Path=/" gives the name "sid" and the value "a=b".
        const std::string pair = value.substr(0, value.find(';'));
        const auto equals = pair.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = Trimmed(pair.substr(0, equals));
        std::string content = Trimmed(pair.substr(equals + 1));
        if (name.empty() || !IsHeaderSafe(name, true) || !IsHeaderSafe(content, false))
            continue;
        bool replaced = false;
        for (auto& cookie : cookies) {
            if (cookie.first == name) {
                cookie.second = content;
                replaced = true;
            }
        }
        if (!replaced) {
            // The cap stops new names only; a full list still takes new values for cookies it
            // already holds.
            if (cookies.size() >= kMaxCookies)
                continue;
            cookies.emplace_back(std::move(name), std::move(content));
        }
    }
    return cookies;
}

std::string CloudResponse::CookieHeader(const std::vector<Cookie>& cookies) {
    std::string header;
    for (const auto& [name, value] : cookies) {
        if (!header.empty())
            header += "; ";
        header += name + "=" + value;
    }
    return header;
}

std::optional<std::string> CloudResponse::AlertText(const std::string& body) {
    try {
        // With exceptions turned off, malformed JSON comes back as a discarded value, which the
        // next check handles.
        const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
        if (json.is_discarded() || !json.is_object())
            return std::nullopt;
        const auto title = json.find("alertTitle");
        const auto message = json.find("alertMessage");
        if (title == json.end() || message == json.end() || !title->is_string() ||
            !message->is_string())
            return std::nullopt;
        std::string text = title->get<std::string>() + " - " + message->get<std::string>();
        // The cap counts bytes of the joined text, separator included.
        if (text.size() > kMaxAlertBytes)
            text.resize(kMaxAlertBytes);
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vyra
