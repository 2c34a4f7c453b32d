// Process-wide application options over the settings store: one getter and
// one setter per option. Most options are plain keys; options of one
// installed copy of the application live under "BundleOptions" / <the
// installation key>, so two copies at different paths keep separate values.
//
// Getters read the store's memory on every call (nothing is cached) and are
// safe from any thread. Setters change the store in memory and queue the disk
// write (PersistSettingsSoon), so they never wait for the disk; they are
// called from the main thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vyra::AppSettings {

// Ports used when none (or 0) is stored.
inline constexpr int kDefaultPortRangeStart = 13000;
inline constexpr int kDefaultPortRangeEnd = 13100;
inline constexpr int kDefaultPublicProxyPort = 13000;
inline constexpr int kDefaultMotionDetectionWait = 500;
// Longest stored source description, in bytes (cut on a UTF-8 boundary).
inline constexpr size_t kMaxSourceDescriptionBytes = 32;

// The 40-digit lower-case hexadecimal SHA-1 of the whole UTF-8 bundle path.
std::string InstallationKey();

// The value under "BundleOptions" / installation key / key, or nullopt when
// any of the three is missing.
std::optional<nlohmann::json> GetBundleOption(std::string_view key);
void SetBundleOption(std::string_view key, nlohmann::json value);

// Global options.
bool GetAutoStart();
void SetAutoStart(bool autoStart);
bool GetPortRangeSet();
void SetPortRangeSet(bool portRangeSet);
int GetPortRangeStart();
int GetPortRangeEnd();
void SetPortRange(int start, int end);
bool GetSkipMenuBarNotice();
void SetSkipMenuBarNotice(bool skip);
bool GetSendServerKeepAlives();
bool GetUseOriginalProtocol();
bool GetPublicProxyEnabled();
void SetPublicProxyEnabled(bool enabled);
bool GetPublicProxyAutoConfigRouter();
void SetPublicProxyAutoConfigRouter(bool autoConfigRouter);
int GetPublicProxyPort();
void SetPublicProxyPort(int port);

// Per-installation options.
bool GetAutoConfigRouter();
void SetAutoConfigRouter(bool autoConfigRouter);
bool GetDisableLANOnlyConnectivity();
void SetDisableLANOnlyConnectivity(bool disable);

// Account and legacy accessors.
std::string GetLogin();
void SetLogin(const std::string& login);
// The account password, stored scrambled as data under "Password2". A legacy
// text under "Password" is migrated to "Password2" on the first read.
std::string GetPassword();
void SetPassword(const std::string& password);
float GetImageCompressionFactor();
int GetMotionDetectionWait();
int GetMotionEventPlaybackMinDelay();
// Per installation, falling back to the global key of the same name; the
// setters write the per-installation key only.
std::string GetLastUniqueAudioID();
void SetLastUniqueAudioID(const std::string& id);
std::string GetLastUniqueVideoID();
void SetLastUniqueVideoID(const std::string& id);
// Per installation, read only.
std::string GetMjpegUrl();
std::string GetMjpegLogin();
std::string GetMjpegPass();
int GetMjpegType();
int GetLastCameraTabIndex();
void SetLastCameraTabIndex(int index);
// The stored description; when none (or an empty one) is stored, one made
// from the host name, cut to 32 bytes, which is stored and returned.
std::string GetSourceDescription();
// Stores the longest prefix of at most 32 bytes that ends on a UTF-8 boundary.
void SetSourceDescription(std::string_view description);

}  // namespace vyra::AppSettings
