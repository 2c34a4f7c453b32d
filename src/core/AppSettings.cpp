/*
 * Reads and writes the app's settings as typed values over one key-value store. Global settings
 * sit directly under their own key, while per-installation ones live in a nested dictionary
 * reached through GetBundleOption and SetBundleOption. The typed getters replace a missing or
 * unusable value by a fallback, so callers need no error handling. Setters change the store first
 * and then call PersistSettingsSoon. The getters of the password and the source description can
 * also write, the first to migrate an old value and the second to fill in a missing one.
 */
#include "core/AppSettings.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "core/Bundle.h"
#include "core/ByteBuffer.h"
#include "core/HexText.h"
#include "core/HostName.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsLock.h"
#include "core/SettingsStore.h"
#include "core/Sha1Hasher.h"
#include "core/Utf8Text.h"

namespace vyra::AppSettings {
namespace {

using nlohmann::json;

constexpr const char* kBundleOptionsKey = "BundleOptions";
constexpr const char* kPasswordKey = "Password2";
constexpr const char* kLegacyPasswordKey = "Password";
constexpr const char* kSourceDescriptionKey = "VyraSourceDescription";

// Serialises the read-modify-write of "BundleOptions", so two setters of
// different options never lose one another's value. Only memory is touched
// under it.
std::mutex& BundleOptionsMutex() {
    // Never deleted, so a thread that is still changing options during exit can lock it.
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

// Rejects instead of truncating: a stored 3000000000 gives no value, so the caller's fallback
// applies.
std::optional<int> ToInt(std::optional<int64_t> value) {
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

bool GlobalBool(const char* key, bool fallback) {
    return SettingsStore().Bool(key).value_or(fallback);
}

void SetGlobalBool(const char* key, bool value) {
    SettingsStore().SetBool(key, value);
    PersistSettingsSoon();
}

// The stored integer, or fallback when it is absent, 0 or not an int.
int GlobalNonZeroInt(const char* key, int fallback) {
    const std::optional<int> value = ToInt(SettingsStore().Integer(key));
    return value && *value != 0 ? *value : fallback;
}

std::string GlobalString(const char* key) {
    return SettingsStore().String(key).value_or(std::string());
}

bool BundleBool(std::string_view key) {
    const std::optional<json> value = GetBundleOption(key);
    // A missing option and one that does not convert to a boolean both read as false.
    return value ? UserDefaults::BoolFromValue(*value).value_or(false) : false;
}

int BundleInt(std::string_view key) {
    const std::optional<json> value = GetBundleOption(key);
    return value ? ToInt(UserDefaults::IntegerFromValue(*value)).value_or(0) : 0;
}

std::optional<std::string> BundleString(std::string_view key) {
    const std::optional<json> value = GetBundleOption(key);
    return value ? UserDefaults::StringFromValue(*value) : std::nullopt;
}

std::string BundleStringWithGlobalFallback(const char* key) {
    // An empty text stored for this installation still wins; the global value counts only when the
    // option is missing or gives no text. SetBundleOption does not write the global key, so that
    // value stays a shared starting point.
    if (std::optional<std::string> value = BundleString(key))
        return std::move(*value);
    return GlobalString(key);
}

}  // namespace

// Identifies this copy of the app by the SHA-1 of its bundle path, 20 bytes written as 40 hex
// digits. Moving the bundle changes the key, so its earlier options are no longer found.
std::string InstallationKey() {
    const std::string path = GetBundlePath();
    uint8_t digest[Sha1Hasher::kDigestSize];
    // A path is at most a few kilobytes; the cap only keeps the int length honest.
    const size_t length = std::min<size_t>(path.size(), std::numeric_limits<int>::max());
    Sha1Digest(digest, path.data(), static_cast<int>(length));
    return HexString(digest, sizeof digest);
}

// Walks from BundleOptions to the installation's entry to the option, and gives nothing as soon as
// one is missing or the entry is not an object. The result is a copy, so changing it does not
// change the store.
std::optional<json> GetBundleOption(std::string_view key) {
    const std::optional<json> options = SettingsStore().Dictionary(kBundleOptionsKey);
    if (!options)
        return std::nullopt;
    const auto installation = options->find(InstallationKey());
    if (installation == options->end() || !installation->is_object())
        return std::nullopt;
    const auto found = installation->find(key);
    if (found == installation->end())
        return std::nullopt;
    return *found;
}

void SetBundleOption(std::string_view key, json value) {
    const std::string installationKey = InstallationKey();
    {
        std::lock_guard lock(BundleOptionsMutex());
        UserDefaults& store = SettingsStore();
        // Works on a copy of the whole dictionary and stores it back, so other installations and
        // other options keep their values.
        json options = store.Dictionary(kBundleOptionsKey).value_or(json::object());
        json& installation = options[installationKey];
        // A new installation's entry starts as null, and a stored one could be a text or a number.
        // Either becomes an empty object, since indexing a text or a number by key would throw.
        if (!installation.is_object())
            installation = json::object();
        installation[std::string(key)] = std::move(value);
        store.Set(kBundleOptionsKey, std::move(options));
    }
    PersistSettingsSoon();
}

bool GetAutoStart() {
    return GlobalBool("AutoStart", false);
}

void SetAutoStart(bool autoStart) {
    SetGlobalBool("AutoStart", autoStart);
}

bool GetPortRangeSet() {
    return GlobalBool("PortRangeSet", false);
}

void SetPortRangeSet(bool portRangeSet) {
    SetGlobalBool("PortRangeSet", portRangeSet);
}

int GetPortRangeStart() {
    return GlobalNonZeroInt("PortRangeStart", kDefaultPortRangeStart);
}

int GetPortRangeEnd() {
    return GlobalNonZeroInt("PortRangeEnd", kDefaultPortRangeEnd);
}

// Stores both ends as given. A 0 reads back as the default, so SetPortRange(0, 9000) gives
// kDefaultPortRangeStart and 9000.
void SetPortRange(int start, int end) {
    UserDefaults& store = SettingsStore();
    store.SetInteger("PortRangeStart", start);
    store.SetInteger("PortRangeEnd", end);
    PersistSettingsSoon();
}

bool GetSkipMenuBarNotice() {
    return GlobalBool("SkipMenuBarNotice", false);
}

void SetSkipMenuBarNotice(bool skip) {
    SetGlobalBool("SkipMenuBarNotice", skip);
}

bool GetSendServerKeepAlives() {
    return GlobalBool("SendServerKeepAlives", false);
}

bool GetUseOriginalProtocol() {
    return GlobalBool("UseOriginalProtocol", false);
}

bool GetPublicProxyEnabled() {
    return GlobalBool("PublicProxyEnabled", false);
}

void SetPublicProxyEnabled(bool enabled) {
    SetGlobalBool("PublicProxyEnabled", enabled);
}

bool GetPublicProxyAutoConfigRouter() {
    // On unless turned off, unlike the other switches here, which start as off.
    return GlobalBool("PublicProxyAutoConfigRouter", true);
}

void SetPublicProxyAutoConfigRouter(bool autoConfigRouter) {
    SetGlobalBool("PublicProxyAutoConfigRouter", autoConfigRouter);
}

int GetPublicProxyPort() {
    return GlobalNonZeroInt("PublicProxyPort", kDefaultPublicProxyPort);
}

void SetPublicProxyPort(int port) {
    // Storing 0 brings the default port back on the next read.
    SettingsStore().SetInteger("PublicProxyPort", port);
    PersistSettingsSoon();
}

bool GetAutoConfigRouter() {
    return BundleBool("AutoConfigRouter");
}

void SetAutoConfigRouter(bool autoConfigRouter) {
    SetBundleOption("AutoConfigRouter", autoConfigRouter);
}

bool GetDisableLANOnlyConnectivity() {
    return BundleBool("DisableLANOnlyConnectivity");
}

void SetDisableLANOnlyConnectivity(bool disable) {
    SetBundleOption("DisableLANOnlyConnectivity", disable);
}

std::string GetLogin() {
    return GlobalString("Login");
}

void SetLogin(const std::string& login) {
    SettingsStore().SetString("Login", login);
    PersistSettingsSoon();
}

std::string GetPassword() {
    // Held across the legacy migration too, so readers on several threads
    // migrate once and none of them sees neither key in between.
    std::lock_guard lock(SettingsMutex());
    UserDefaults& store = SettingsStore();
    if (const auto stored = store.Data(kPasswordKey)) {
        // Checked before the cast to unsigned below. Oversized data reads as an empty password,
        // and the legacy key is not tried.
        if (stored->size() > ByteBuffer::kMaxLength)
            return {};
        return UnscrambleAccountPassword(
            ByteBuffer(stored->data(), static_cast<unsigned>(stored->size())));
    }
    const std::optional<std::string> legacy = store.String(kLegacyPasswordKey);
    if (!legacy)
        return {};
    // The scrambled copy is written before the legacy one is removed, so a failure in between does
    // not lose the password. SetPassword locks SettingsMutex again on this thread, so that mutex
    // has to be recursive.
    SetPassword(*legacy);
    store.Remove(kLegacyPasswordKey);
    PersistSettingsSoon();
    return *legacy;
}

void SetPassword(const std::string& password) {
    std::lock_guard lock(SettingsMutex());
    const ByteBuffer scrambled = ScrambleAccountPassword(password);
    SettingsStore().SetData(kPasswordKey, scrambled.Data(), scrambled.Length());
    PersistSettingsSoon();
}

float GetImageCompressionFactor() {
    return static_cast<float>(SettingsStore().Double("ImageCompressionFactor").value_or(0.0));
}

int GetMotionDetectionWait() {
    return GlobalNonZeroInt("MotionDetectionWait", kDefaultMotionDetectionWait);
}

int GetMotionEventPlaybackMinDelay() {
    // Takes 0 as a real value, unlike GetMotionDetectionWait, which replaces it by its default.
    return ToInt(SettingsStore().Integer("MotionEventPlaybackMinDelay")).value_or(0);
}

std::string GetLastUniqueAudioID() {
    return BundleStringWithGlobalFallback("LastUniqueAudioID");
}

void SetLastUniqueAudioID(const std::string& id) {
    SetBundleOption("LastUniqueAudioID", id);
}

std::string GetLastUniqueVideoID() {
    return BundleStringWithGlobalFallback("LastUniqueVideoID");
}

void SetLastUniqueVideoID(const std::string& id) {
    SetBundleOption("LastUniqueVideoID", id);
}

std::string GetMjpegUrl() {
    return BundleString("MJPEG_URL").value_or(std::string());
}

std::string GetMjpegLogin() {
    return BundleString("MJPEG_Login").value_or(std::string());
}

std::string GetMjpegPass() {
    return BundleString("MJPEG_Pass").value_or(std::string());
}

int GetMjpegType() {
    return BundleInt("MJPEG_Type");
}

int GetLastCameraTabIndex() {
    return BundleInt("LastCameraTabIndex");
}

void SetLastCameraTabIndex(int index) {
    SetBundleOption("LastCameraTabIndex", index);
}

std::string GetSourceDescription() {
    std::optional<std::string> stored = BundleString(kSourceDescriptionKey);
    // An empty text counts as not set, so storing one makes the next read derive the description
    // from the host name again.
    if (stored && !stored->empty())
        return std::move(*stored);
    const std::string description =
        Utf8PrefixBytes(DescriptionFromHostName(CurrentHostName()), kMaxSourceDescriptionBytes);
    // Saved at once, so a later change of the host name does not alter the description.
    SetSourceDescription(description);
    return description;
}

void SetSourceDescription(std::string_view description) {
    SetBundleOption(kSourceDescriptionKey,
                    Utf8PrefixBytes(description, kMaxSourceDescriptionBytes));
}

}  // namespace vyra::AppSettings
