/*
 * Typed reads of userInfo: the three getters share one lookup, which answers std::nullopt both for
 * a missing key and for a value of another type.
 */
#include "platform/Notification.h"

namespace vyra {
namespace {

template <typename T>
std::optional<T> Lookup(const Notification& notification, std::string_view key) {
    // The map's std::less<> lets find take the string_view without building a std::string.
    const auto found = notification.userInfo.find(key);
    if (found == notification.userInfo.end())
        return std::nullopt;
    // Nothing is converted: an int64_t 1 read through Bool gives std::nullopt.
    if (const T* value = std::get_if<T>(&found->second))
        return *value;
    return std::nullopt;
}

}  // namespace

std::optional<int64_t> Notification::Int(std::string_view key) const {
    return Lookup<int64_t>(*this, key);
}

std::optional<bool> Notification::Bool(std::string_view key) const {
    return Lookup<bool>(*this, key);
}

std::optional<std::string> Notification::String(std::string_view key) const {
    return Lookup<std::string>(*this, key);
}

}  // namespace vyra
