// A named message with an optional sender and a small map of int / bool /
// string values, delivered by NotificationCenter. A plain value: copy it
// freely; not synchronised.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vyra {

using NotificationValue = std::variant<int64_t, bool, std::string>;

struct Notification {
    std::string name;
    const void* sender = nullptr;
    std::map<std::string, NotificationValue, std::less<>> userInfo;

    // The value under key when it holds that type, else std::nullopt.
    std::optional<int64_t> Int(std::string_view key) const;
    std::optional<bool> Bool(std::string_view key) const;
    std::optional<std::string> String(std::string_view key) const;
};

}  // namespace vyra
