#include "core/CameraSettings.h"

#include <syslog.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "core/HexText.h"
#include "core/HostName.h"
#include "core/Notifications.h"
#include "core/PXAnalytics.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsLock.h"
#include "core/SettingsStore.h"
#include "core/Sha1Hasher.h"
#include "core/Utf8Text.h"
#include "platform/AppPaths.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

namespace vyra {
namespace {

using nlohmann::json;

// Stored form of one camera: a dictionary holding every key of the tables
// below. Texts are JSON strings; the three passwords {"$data": <base64 of the
// scrambled bytes>}, as long as the password; int32 fields integer numbers;
// bool fields booleans;
//   "ScheduleItems": [{"Day", "Hour", "Minute": integers,
//                      "NotifyOnMotion", "RecordOnMotion",
//                      "NotifyOnSound", "RecordOnSound": booleans}, ...]
//   "MotionDetectionZoneGrids": [{"GridSize": integer,
//                                 "DisabledZones": [integers]}, ...]
// Reading, a missing or ill-typed value gives the field's "missing" value
// below, which for most fields is 0 / false rather than the default.

struct TextField {
    const char* key;
    std::string CameraSettings::*member;
};

struct IntField {
    const char* key;
    int32_t CameraSettings::*member;
    int32_t missing;
};

struct BoolField {
    const char* key;
    bool CameraSettings::*member;
    bool missing;
};

constexpr TextField kTextFields[] = {
    {"Login", &CameraSettings::login},
    {"Description", &CameraSettings::description},
    {"LastAudioID", &CameraSettings::lastAudioID},
    {"LastVideoID", &CameraSettings::lastVideoID},
    {"MJPEGLogin", &CameraSettings::mjpegLogin},
    {"MJPEGURL", &CameraSettings::mjpegURL},
    {"MotionEventsFolder", &CameraSettings::motionEventsFolder},
    {"CloudEmail", &CameraSettings::cloudEmail},
};

constexpr TextField kPasswordFields[] = {
    {"Password", &CameraSettings::password},
    {"MJPEGPass", &CameraSettings::mjpegPass},
    {"CloudPassword", &CameraSettings::cloudPassword},
};

constexpr IntField kIntFields[] = {
    {"Type", &CameraSettings::type, 0},
    {"MJPEGType", &CameraSettings::mjpegType, 0},
    {"MotionDetectionSensitivity", &CameraSettings::motionDetectionSensitivity, 0},
    // 0 would mean "keep no events at all"; only a stored 0 means that.
    {"MotionEventsFolderLimit", &CameraSettings::motionEventsFolderLimit, 500},
    {"MotionDetectionWait", &CameraSettings::motionDetectionWait, 0},
    {"MotionDetectionZoneGridSize", &CameraSettings::motionDetectionZoneGridSize, 0},
    {"MotionNotificationThreshold", &CameraSettings::motionNotificationThreshold, 0},
    {"MotionRecordingThreshold", &CameraSettings::motionRecordingThreshold, 0},
    {"SoundNotificationThreshold", &CameraSettings::soundNotificationThreshold, 0},
    {"SoundRecordingThreshold", &CameraSettings::soundRecordingThreshold, 0},
    {"SortOrderIndex", &CameraSettings::sortOrderIndex, 0},
    {"Width", &CameraSettings::width, 0},
    {"Height", &CameraSettings::height, 0},
    {"Encryption", &CameraSettings::encryption, 0},
};

constexpr BoolField kBoolFields[] = {
    {"LastVideoIsWidescreen", &CameraSettings::lastVideoIsWidescreen, false},
    {"DetectMotion", &CameraSettings::detectMotion, false},
    {"NotifyOnMotion", &CameraSettings::notifyOnMotion, false},
    {"RecordOnMotion", &CameraSettings::recordOnMotion, false},
    // Read only when present; its default is the missing value anyway.
    {"AndroidAudio", &CameraSettings::androidAudio, false},
    {"SendAppleWatchAlerts", &CameraSettings::sendAppleWatchAlerts, false},
    {"CloudUploadEnabled", &CameraSettings::cloudUploadEnabled, false},
    {"UploadCloudVideos", &CameraSettings::uploadCloudVideos, true},
    {"UploadCloudImages", &CameraSettings::uploadCloudImages, true},
    {"RemoveCloudImages", &CameraSettings::removeCloudImages, true},
};

// Dictionaries written before sound detection existed have no "DetectSound";
// they keep the defaults of these five fields (so HighRes stays on).
constexpr const char* kDetectSoundKey = "DetectSound";
constexpr IntField kSoundIntFields[] = {
    {"SoundDetectionSensitivity", &CameraSettings::soundDetectionSensitivity, 0},
};
constexpr BoolField kSoundBoolFields[] = {
    {kDetectSoundKey, &CameraSettings::detectSound, false},
    {"NotifyOnSound", &CameraSettings::notifyOnSound, false},
    {"RecordOnSound", &CameraSettings::recordOnSound, false},
    {"HighRes", &CameraSettings::highRes, false},
};

constexpr const char* kScheduleItemsKey = "ScheduleItems";
constexpr const char* kDayKey = "Day";
constexpr const char* kHourKey = "Hour";
constexpr const char* kMinuteKey = "Minute";
// The four switches of an entry, in the order of ScheduleItem's fields.
constexpr const char* kScheduleSwitchKeys[] = {"NotifyOnMotion", "RecordOnMotion", "NotifyOnSound",
                                               "RecordOnSound"};
constexpr const char* kZoneGridsKey = "MotionDetectionZoneGrids";
constexpr const char* kGridSizeKey = "GridSize";
constexpr const char* kDisabledZonesKey = "DisabledZones";

// --- reading stored values ---------------------------------------------------

bool IsDictionary(const json& value) {
    return value.is_object() && !UserDefaults::DataFromValue(value).has_value();
}

const json* Find(const json& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &*found;
}

// int32 fields take the low 32 bits of the stored integer, as a 32-bit
// number reader would.
std::optional<int32_t> Int32From(const json& value) {
    const std::optional<int64_t> number = UserDefaults::IntegerFromValue(value);
    if (!number)
        return std::nullopt;
    return static_cast<int32_t>(*number);
}

std::optional<int32_t> Int32At(const json& dictionary, const char* key) {
    const json* value = Find(dictionary, key);
    return value ? Int32From(*value) : std::nullopt;
}

std::optional<bool> BoolAt(const json& dictionary, const char* key) {
    const json* value = Find(dictionary, key);
    return value ? UserDefaults::BoolFromValue(*value) : std::nullopt;
}

std::optional<std::string> TextAt(const json& dictionary, const char* key) {
    const json* value = Find(dictionary, key);
    return value ? UserDefaults::StringFromValue(*value) : std::nullopt;
}

std::string PasswordAt(const json& dictionary, const char* key) {
    const json* value = Find(dictionary, key);
    if (!value)
        return {};
    const std::optional<std::vector<uint8_t>> bytes = UserDefaults::DataFromValue(*value);
    if (!bytes || bytes->empty() || bytes->size() > ByteBuffer::kMaxLength)
        return {};
    return UnscrambleCameraPassword(
        ByteBuffer(bytes->data(), static_cast<unsigned>(bytes->size())));
}

ScheduleItem ScheduleItemFrom(const json& dictionary) {
    ScheduleItem item;
    item.day = Int32At(dictionary, kDayKey).value_or(0);
    item.hour = Int32At(dictionary, kHourKey).value_or(0);
    item.minute = Int32At(dictionary, kMinuteKey).value_or(0);
    bool* const switches[] = {&item.notifyOnMotion, &item.recordOnMotion, &item.notifyOnSound,
                              &item.recordOnSound};
    for (size_t i = 0; i < std::size(switches); ++i)
        *switches[i] = BoolAt(dictionary, kScheduleSwitchKeys[i]).value_or(false);
    return item;
}

MotionZoneGrid ZoneGridFrom(const json& dictionary) {
    MotionZoneGrid grid;
    grid.gridSize = Int32At(dictionary, kGridSizeKey).value_or(0);
    const json* zones = Find(dictionary, kDisabledZonesKey);
    if (zones && zones->is_array()) {
        for (const json& zone : *zones) {
            if (const auto cell = Int32From(zone))
                grid.disabledZones.push_back(*cell);
        }
    }
    return grid;
}

// The record a Load of this stored element gives, before the fill-ins. An
// element that is not a dictionary reads as a camera of defaults.
CameraSettings FromDictionary(const json& element) {
    CameraSettings settings;
    if (!IsDictionary(element))
        return settings;
    for (const TextField& field : kTextFields)
        settings.*field.member = TextAt(element, field.key).value_or(std::string());
    for (const TextField& field : kPasswordFields)
        settings.*field.member = PasswordAt(element, field.key);
    for (const IntField& field : kIntFields)
        settings.*field.member = Int32At(element, field.key).value_or(field.missing);
    for (const BoolField& field : kBoolFields)
        settings.*field.member = BoolAt(element, field.key).value_or(field.missing);
    if (BoolAt(element, kDetectSoundKey).has_value()) {
        for (const IntField& field : kSoundIntFields)
            settings.*field.member = Int32At(element, field.key).value_or(field.missing);
        for (const BoolField& field : kSoundBoolFields)
            settings.*field.member = BoolAt(element, field.key).value_or(field.missing);
    }
    if (const json* items = Find(element, kScheduleItemsKey); items && items->is_array()) {
        for (const json& entry : *items) {
            if (!IsDictionary(entry))
                continue;
            const ScheduleItem item = ScheduleItemFrom(entry);
            if (item.IsValid())
                settings.scheduleItems.push_back(item);  // others are dropped silently
        }
    }
    if (const json* grids = Find(element, kZoneGridsKey); grids && grids->is_array()) {
        for (const json& entry : *grids) {
            if (IsDictionary(entry))
                settings.motionDetectionZoneGrids.push_back(ZoneGridFrom(entry));
        }
    }
    return settings;
}

// --- writing stored values ---------------------------------------------------

json PasswordValue(const std::string& password) {
    const ByteBuffer stored = ScrambleCameraPassword(password);
    return UserDefaults::DataValue(stored.Data(), stored.Length());
}

json ToDictionary(const CameraSettings& settings, bool& droppedScheduleItem) {
    json dictionary = json::object();
    for (const TextField& field : kTextFields) dictionary[field.key] = settings.*field.member;
    for (const TextField& field : kPasswordFields)
        dictionary[field.key] = PasswordValue(settings.*field.member);
    for (const IntField& field : kIntFields) dictionary[field.key] = settings.*field.member;
    for (const IntField& field : kSoundIntFields) dictionary[field.key] = settings.*field.member;
    for (const BoolField& field : kBoolFields) dictionary[field.key] = settings.*field.member;
    for (const BoolField& field : kSoundBoolFields) dictionary[field.key] = settings.*field.member;

    json items = json::array();
    for (const ScheduleItem& item : settings.scheduleItems) {
        if (!item.IsValid()) {
            droppedScheduleItem = true;
            continue;
        }
        json entry = json::object();
        entry[kDayKey] = item.day;
        entry[kHourKey] = item.hour;
        entry[kMinuteKey] = item.minute;
        const bool switches[] = {item.notifyOnMotion, item.recordOnMotion, item.notifyOnSound,
                                 item.recordOnSound};
        for (size_t i = 0; i < std::size(switches); ++i)
            entry[kScheduleSwitchKeys[i]] = switches[i];
        items.push_back(std::move(entry));
    }
    dictionary[kScheduleItemsKey] = std::move(items);

    json grids = json::array();
    for (const MotionZoneGrid& grid : settings.motionDetectionZoneGrids) {
        json entry = json::object();
        entry[kGridSizeKey] = grid.gridSize;
        entry[kDisabledZonesKey] = grid.disabledZones;
        grids.push_back(std::move(entry));
    }
    dictionary[kZoneGridsKey] = std::move(grids);
    return dictionary;
}

// --- the decoded camera array --------------------------------------------------

// The store's "Cameras" array and the records decoded from it, valid while
// the store (same object, same file) reports the same change count. A store
// destroyed and another made at the same address for the same file with the
// same count would be taken for the old one; only tests replace stores.
// Guarded by SettingsMutex().
struct CameraCache {
    const UserDefaults* store = nullptr;
    std::string file;
    uint64_t changeCount = 0;
    bool valid = false;
    bool hasArray = false;       // "Cameras" is stored as an array
    json array = json::array();  // the stored array, or empty
    // One slot per element of array, decoded on its first Load.
    std::vector<std::unique_ptr<const CameraSettings>> records;
};

CameraCache& Cache() {
    // Never destroyed, like the lock that guards it.
    static auto* cache = new CameraCache;
    return *cache;
}

// Brings the cache in step with the store. Under SettingsMutex().
CameraCache& RefreshedCache() {
    CameraCache& cache = Cache();
    UserDefaults& store = SettingsStore();
    const uint64_t changes = store.ChangeCount();
    const bool sameStore =
        cache.valid && cache.store == &store && cache.file == store.File().native();
    if (sameStore && cache.changeCount == changes)
        return cache;
    // Read after the count, so a write in between only costs another refresh.
    std::optional<json> array = store.Array(CameraSettings::kCamerasKey);
    if (sameStore && array.has_value() == cache.hasArray && (!array || *array == cache.array)) {
        cache.changeCount = changes;  // another key changed: the records still hold
        return cache;
    }
    cache.store = &store;
    cache.file = store.File().native();
    cache.changeCount = changes;
    cache.valid = true;
    cache.hasArray = array.has_value();
    cache.array = array ? std::move(*array) : json::array();
    cache.records.clear();
    cache.records.resize(cache.array.size());
    return cache;
}

const CameraSettings* CachedRecord(CameraCache& cache, int cameraIndex) {
    if (cameraIndex < 0 || static_cast<size_t>(cameraIndex) >= cache.array.size())
        return nullptr;
    auto& slot = cache.records[static_cast<size_t>(cameraIndex)];
    if (!slot)
        slot = std::make_unique<const CameraSettings>(
            FromDictionary(cache.array[static_cast<size_t>(cameraIndex)]));
    return slot.get();
}

// Hands the new array to the store. Under SettingsMutex(), with the cache
// refreshed and array different from the cached one. The store takes the array whole (its only full
// copy is the one the caller made); patch then applies the same change to the cache in place. The
// caller queues the disk write after releasing the lock.
void CommitLocked(CameraCache& cache, json array, const std::function<void(CameraCache&)>& patch) {
    const bool isArray = array.is_array();
    SettingsStore().Set(CameraSettings::kCamerasKey, std::move(array));
    // Exactly one write since the refresh, so it was this one.
    if (isArray && SettingsStore().ChangeCount() == cache.changeCount + 1) {
        cache.changeCount += 1;
        cache.hasArray = true;
        patch(cache);
    } else {
        cache.valid = false;  // someone else wrote too: read it all again
    }
}

void QueueUpdatedNotification() {
    MainQueue::Shared().Post([] { CameraSettings::PostUpdatedNotification(); });
}

// --- fill-ins ---------------------------------------------------------------

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The default events folder, created (with missing parents) the first time
// it is handed out in this process; a failure is not reported and not
// retried. Finding the videos folder reads a file, so the answer is kept for
// as long as the environment it came from.
std::string DefaultEventsFolder() {
    struct Folder {
        std::mutex mutex;
        bool known = false;
        std::string configHome;
        std::string home;
        std::string path;
        std::set<std::string> ensured;
    };
    static auto* folder = new Folder;

    std::lock_guard lock(folder->mutex);
    std::string configHome = EnvironmentText("XDG_CONFIG_HOME");
    std::string home = EnvironmentText("HOME");
    if (!folder->known || configHome != folder->configHome || home != folder->home) {
        folder->path = (AppPaths::VideosDir() / CameraSettings::kEventsFolderName).string();
        folder->configHome = std::move(configHome);
        folder->home = std::move(home);
        folder->known = true;
    }
    if (folder->ensured.insert(folder->path).second)
        AppPaths::EnsureDirectory(folder->path);
    return folder->path;
}

void FillIns(CameraSettings& settings) {
    if (settings.description.empty()) {
        settings.description = Utf8PrefixCodePoints(DescriptionFromHostName(CurrentHostName()),
                                                    CameraSettings::kDescriptionMaxCodePoints);
    }
    if (settings.motionEventsFolder.empty())
        settings.motionEventsFolder = DefaultEventsFolder();
}

ByteBuffer Sha1Of(const std::string& text) {
    uint8_t digest[Sha1Hasher::kDigestSize];
    Sha1Digest(digest, text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX)));
    return ByteBuffer(digest, sizeof digest);
}

int CountToInt(size_t count) {
    return static_cast<int>(std::min<size_t>(count, INT_MAX));
}

int CountOfType(int64_t type) {
    std::lock_guard lock(SettingsMutex());
    const CameraCache& cache = RefreshedCache();
    size_t count = 0;
    for (const json& element : cache.array) {
        if (IsDictionary(element) && Int32At(element, "Type") == type)
            ++count;
    }
    return CountToInt(count);
}

}  // namespace

// --- the record ---------------------------------------------------------------

CameraSettings::CameraSettings(int cameraIndex) {
    if (cameraIndex >= 0)
        Load(cameraIndex);
}

void CameraSettings::SetDefaults() {
    *this = CameraSettings();
}

void CameraSettings::Load(int cameraIndex) {
    {
        std::lock_guard lock(SettingsMutex());
        CameraCache& cache = RefreshedCache();
        if (const CameraSettings* stored = CachedRecord(cache, cameraIndex))
            *this = *stored;
        else
            SetDefaults();
    }
    // The fill-ins touch only this copy; outside the lock, the folder's
    // one-time creation does not hold up other threads' settings.
    FillIns(*this);
}

bool CameraSettings::Save(int cameraIndex, const std::string& callerTag) const {
    bool droppedScheduleItem = false;
    {
        std::lock_guard lock(SettingsMutex());
        CameraCache& cache = RefreshedCache();
        const size_t count = cache.array.size();
        if (cameraIndex < 0 || static_cast<size_t>(cameraIndex) > count) {
            SystemLog::Write(LOG_WARNING, "CameraSettings: save of camera " +
                                              std::to_string(cameraIndex) + " by \"" + callerTag +
                                              "\" refused: " + std::to_string(count) +
                                              " cameras stored");
            return false;
        }
        const auto index = static_cast<size_t>(cameraIndex);
        json dictionary = ToDictionary(*this, droppedScheduleItem);
        // Saving what is stored already changes nothing but is still announced.
        if (index == count || cache.array[index] != dictionary) {
            // What a Load of the new dictionary gives, so the next Load is a copy.
            auto record = std::make_unique<const CameraSettings>(FromDictionary(dictionary));
            json array = cache.array;
            if (index < count)
                array[index] = dictionary;
            else
                array.push_back(dictionary);
            CommitLocked(cache, std::move(array), [&](CameraCache& updated) {
                if (index < count) {
                    updated.array[index] = std::move(dictionary);
                    updated.records[index] = std::move(record);
                } else {
                    updated.array.push_back(std::move(dictionary));
                    updated.records.push_back(std::move(record));
                }
            });
        }
        QueueUpdatedNotification();
    }
    PersistSettingsSoon();
    if (droppedScheduleItem)
        PXAnalytics::logErrorInvalidScheduleItem(callerTag);
    return true;
}

bool CameraSettings::IsValid() const {
    return !login.empty() && !password.empty() && (type != 1 || !mjpegURL.empty());
}

void CameraSettings::AddDefaultScheduleItem() {
    ScheduleItem item;
    item.day = -3;
    item.hour = 7;
    item.minute = 0;
    item.notifyOnMotion = true;
    item.recordOnMotion = true;
    item.notifyOnSound = false;
    item.recordOnSound = false;
    scheduleItems.push_back(item);
}

std::string CameraSettings::LoginPassword() const {
    return JoinStrings(login, password);
}

std::string CameraSettings::PasswordLogin() const {
    return JoinStrings(password, login);
}

std::string CameraSettings::JoinStrings(const std::string& first, const std::string& second) {
    std::string joined;
    joined.reserve(first.size() + second.size());
    joined += first;
    joined += second;
    return joined;
}

ByteBuffer CameraSettings::AccountHash() const {
    return Sha1Of(LoginPassword());
}

ByteBuffer CameraSettings::AlternateAccountHash() const {
    return Sha1Of(PasswordLogin());
}

std::string CameraSettings::CameraHash() const {
    return HexString(Sha1Of(type != 0 ? mjpegURL : lastVideoID));
}

// --- the stored array -----------------------------------------------------------

std::optional<nlohmann::json> CameraSettings::LoadCameraArray() {
    std::lock_guard lock(SettingsMutex());
    return SettingsStore().Array(kCamerasKey);
}

void CameraSettings::StoreCameraArray(nlohmann::json array) {
    {
        std::lock_guard lock(SettingsMutex());
        CameraCache& cache = RefreshedCache();
        if (!cache.hasArray || array != cache.array) {
            json kept = array;
            CommitLocked(cache, std::move(array), [&kept](CameraCache& updated) {
                updated.array = std::move(kept);
                updated.records.clear();
                updated.records.resize(updated.array.size());
            });
        }
        QueueUpdatedNotification();
    }
    PersistSettingsSoon();
}

int CameraSettings::NumCameras() {
    std::lock_guard lock(SettingsMutex());
    const CameraCache& cache = RefreshedCache();
    if (!cache.array.empty())
        return CountToInt(cache.array.size());
    // There is always at least one camera.
    CameraSettings().Save(
        0, cache.hasArray ? "CameraSettings::NumCameras() 1" : "CameraSettings::NumCameras() 2");
    return 1;
}

int CameraSettings::NumUSBCameras() {
    return CountOfType(0);
}

int CameraSettings::NumNetworkCameras() {
    return CountOfType(1);
}

bool CameraSettings::AllCamerasValid() {
    const int count = NumCameras();
    for (int index = 0; index < count; ++index) {
        if (!CameraSettings(index).IsValid())
            return false;
    }
    return true;
}

int CameraSettings::AddCamera() {
    std::lock_guard lock(SettingsMutex());
    const int count = NumCameras();
    CameraSettings added(count - 1);
    added.type = 0;
    added.description.clear();
    added.lastAudioID.clear();
    added.lastVideoID.clear();
    added.lastVideoIsWidescreen = false;
    added.mjpegLogin.clear();
    added.mjpegPass.clear();
    added.mjpegType = 0;
    added.mjpegURL.clear();
    added.width = 0;
    added.height = 0;
    added.Save(count, "CameraSettings::AddCamera()");
    return count;
}

bool CameraSettings::RemoveCamera(int cameraIndex) {
    {
        std::lock_guard lock(SettingsMutex());
        CameraCache& cache = RefreshedCache();
        if (!cache.hasArray || cameraIndex < 0 ||
            static_cast<size_t>(cameraIndex) >= cache.array.size())
            return false;
        const auto index = static_cast<size_t>(cameraIndex);
        json array = cache.array;
        array.erase(index);
        CommitLocked(cache, std::move(array), [index](CameraCache& updated) {
            updated.array.erase(index);
            updated.records.erase(updated.records.begin() + static_cast<std::ptrdiff_t>(index));
        });
        QueueUpdatedNotification();
    }
    PersistSettingsSoon();
    return true;
}

void CameraSettings::PostUpdatedNotification() {
    NotificationCenter::Default().Post(CameraSettingsUpdatedNotification());
}

ByteBuffer CameraSettings::ScramblePassword(const std::string& password) {
    return ScrambleCameraPassword(password);
}

std::string CameraSettings::UnscramblePassword(const ByteBuffer& stored) {
    return UnscrambleCameraPassword(stored);
}

}  // namespace vyra
