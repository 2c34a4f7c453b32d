// The user's preferences: one JSON object of typed keys, held in memory and
// saved to $XDG_CONFIG_HOME/VyraSource/defaults.json by Synchronize.
//
// File format: a JSON object (pretty-printed, UTF-8); binary values are
// written as {"$data": "<base64>"}. The file is mode 0600 in a 0700 folder and
// is replaced atomically (temp file, fsync, rename, directory fsync), so a
// crash leaves either the old or the new document. Writers in different
// processes are kept apart by flock on "defaults.json.lock" beside it.
//
// Thread-safe. Reads and writes touch memory only and never wait for the
// disk: Synchronize snapshots under the value lock and writes outside it.
// Do not call Synchronize or Load while holding a lock of the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyra {

class UserDefaults {
public:
    enum class LoadResult {
        Loaded,
        Missing,          // no file yet; the store is empty
        CorruptSetAside,  // renamed to "defaults.json.corrupt-<time>"; the store is empty
        Unreadable,       // could not be read; the store is unchanged
    };

    // The application's defaults, loaded on first use; lives until exit.
    static UserDefaults& Standard();

    // Starts empty; call Load to read the file.
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::filesystem::path& File() const { return m_file; }

    // Reads: a missing key, or a value of the wrong JSON type, is std::nullopt.
    std::optional<nlohmann::json> Object(std::string_view key) const;  // any type
    std::optional<bool> Bool(std::string_view key) const;              // boolean, or number != 0
    std::optional<int64_t> Integer(
        std::string_view key) const;                           // integer, boolean, truncated float
    std::optional<double> Double(std::string_view key) const;  // any number
    std::optional<std::string> String(std::string_view key) const;
    std::optional<std::vector<uint8_t>> Data(std::string_view key) const;  // a "$data" wrapper
    std::optional<nlohmann::json> Array(std::string_view key) const;
    std::optional<nlohmann::json> Dictionary(std::string_view key) const;  // not a "$data" wrapper

    // Writes change memory only, until the next Synchronize.
    void Set(std::string key, nlohmann::json value);
    void SetBool(std::string key, bool value);
    void SetInteger(std::string key, int64_t value);
    void SetDouble(std::string key, double value);
    void SetString(std::string key, std::string value);
    void SetData(std::string key, const uint8_t* data, size_t length);
    void Remove(std::string_view key);

    // Bumped by every change of memory, Load included: readers that keep a
    // decoded copy compare it to know when theirs is stale.
    uint64_t ChangeCount() const;

    // The typed reads above, for values inside arrays and dictionaries.
    static std::optional<bool> BoolFromValue(const nlohmann::json& value);
    static std::optional<int64_t> IntegerFromValue(const nlohmann::json& value);
    static std::optional<double> DoubleFromValue(const nlohmann::json& value);
    static std::optional<std::string> StringFromValue(const nlohmann::json& value);

    // The "$data" wrapper, for binary values inside arrays and dictionaries.
    static nlohmann::json DataValue(const uint8_t* data, size_t length);
    static std::optional<std::vector<uint8_t>> DataFromValue(const nlohmann::json& value);

    // Replaces the store with the file's document. A file that does not parse
    // as a JSON object is set aside (never overwritten) and reported through
    // SystemLog; temp files left by a crashed writer are removed.
    LoadResult Load();

    // Writes the store to the file unless nothing changed since the last
    // successful write. False (logged) on failure; the old file is then intact.
    bool Synchronize();

private:
    LoadResult ReadDocument(nlohmann::json& document);
    bool WriteDocument(const std::string& text);
    bool SetAside(const std::string& reason);
    void RemoveLeftoverTempFiles();

    const std::filesystem::path m_file;
    const std::filesystem::path m_folder;
    const std::filesystem::path m_lockFile;

    mutable std::mutex m_mutex;  // guards m_values and m_changes
    nlohmann::json m_values = nlohmann::json::object();
    uint64_t m_changes = 0;  // bumped by every write to memory

    std::mutex m_writeMutex;      // serialises Load and Synchronize; taken before m_mutex
    uint64_t m_savedChanges = 0;  // m_changes as last written or loaded
    uint64_t m_tempCounter = 0;
};

}  // namespace vyra
