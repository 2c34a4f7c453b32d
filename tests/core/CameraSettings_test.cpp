/*
 * Tests how CameraSettings moves between its fields, the "Cameras" array of a settings store and
 * the JSON file on disk. The fixture installs a private store, host name, videos folder and
 * analytics sink in place of the process-wide ones, and TearDown detaches them again. Records go
 * in through Save or straight into the store through StoreCameras, and come back through the
 * loading constructor. Change notifications wait on the main queue, so a test counts them by
 * calling DeliveredNotifications. Loads fill in a missing description and events folder, which is
 * why expected values often name the host or EventsFolder.
 */
#include "core/CameraSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/HexText.h"
#include "core/HostName.h"
#include "core/MemoryAnalyticsSink.h"
#include "core/Notifications.h"
#include "core/PXAnalytics.h"
#include "core/SettingsStore.h"
#include "platform/Base64.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra {

// Readable failures: the fields in order, lists by size.
void PrintTo(const CameraSettings& s, std::ostream* out) {
    *out << "{login=" << s.login << " password=" << s.password << " description=" << s.description
         << " type=" << s.type << " lastAudioID=" << s.lastAudioID
         << " lastVideoID=" << s.lastVideoID << " widescreen=" << s.lastVideoIsWidescreen
         << " mjpegLogin=" << s.mjpegLogin << " mjpegPass=" << s.mjpegPass
         << " mjpegType=" << s.mjpegType << " mjpegURL=" << s.mjpegURL
         << " detectMotion=" << s.detectMotion
         << " motionSensitivity=" << s.motionDetectionSensitivity
         << " notifyOnMotion=" << s.notifyOnMotion << " recordOnMotion=" << s.recordOnMotion
         << " folder=" << s.motionEventsFolder << " folderLimit=" << s.motionEventsFolderLimit
         << " wait=" << s.motionDetectionWait << " detectSound=" << s.detectSound
         << " soundSensitivity=" << s.soundDetectionSensitivity
         << " notifyOnSound=" << s.notifyOnSound << " recordOnSound=" << s.recordOnSound
         << " grids=" << s.motionDetectionZoneGrids.size()
         << " gridSize=" << s.motionDetectionZoneGridSize
         << " thresholds=" << s.motionNotificationThreshold << "/" << s.motionRecordingThreshold
         << "/" << s.soundNotificationThreshold << "/" << s.soundRecordingThreshold
         << " schedule=" << s.scheduleItems.size() << " androidAudio=" << s.androidAudio
         << " sortOrder=" << s.sortOrderIndex << " size=" << s.width << "x" << s.height
         << " encryption=" << s.encryption << " highRes=" << s.highRes
         << " watch=" << s.sendAppleWatchAlerts << " cloud=" << s.cloudUploadEnabled
         << " cloudEmail=" << s.cloudEmail << " cloudPassword=" << s.cloudPassword
         << " uploads=" << s.uploadCloudVideos << s.uploadCloudImages << s.removeCloudImages << "}";
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Keys of the stored dictionary by stored type, written out here rather than
// taken from the implementation so that a misspelt key shows.
const char* const kTextKeys[] = {"Login",      "Description", "LastAudioID",        "LastVideoID",
                                 "MJPEGLogin", "MJPEGURL",    "MotionEventsFolder", "CloudEmail"};
// These are stored as objects of the form {"$data": base64 text}, unlike the plain strings above.
// A password stored as plain text reads as empty.
const char* const kPasswordKeys[] = {"Password", "MJPEGPass", "CloudPassword"};
const char* const kIntKeys[] = {"Type",
                                "MJPEGType",
                                "MotionDetectionSensitivity",
                                "MotionEventsFolderLimit",
                                "MotionDetectionWait",
                                "SoundDetectionSensitivity",
                                "MotionDetectionZoneGridSize",
                                "MotionNotificationThreshold",
                                "MotionRecordingThreshold",
                                "SoundNotificationThreshold",
                                "SoundRecordingThreshold",
                                "SortOrderIndex",
                                "Width",
                                "Height",
                                "Encryption"};
const char* const kBoolKeys[] = {"LastVideoIsWidescreen", "DetectMotion",       "NotifyOnMotion",
                                 "RecordOnMotion",        "DetectSound",        "NotifyOnSound",
                                 "RecordOnSound",         "AndroidAudio",       "HighRes",
                                 "SendAppleWatchAlerts",  "CloudUploadEnabled", "UploadCloudVideos",
                                 "UploadCloudImages",     "RemoveCloudImages"};
// With 8 text, 3 password, 15 integer and 14 switch keys, these two make the 42 keys that the
// round-trip test counts. A new stored field needs its key in one of these lists and a new total
// there.
const char* const kListKeys[] = {"MotionDetectionZoneGrids", "ScheduleItems"};

// Every field away from its default and from its "missing" value.
CameraSettings FullRecord() {
    // Tests that compare a loaded record with this one notice a field that is not stored only if
    // its value here differs from what a load would give without it. Give a new field such a value
    // too.
    CameraSettings s;
    s.login = "owner@example.org";
    s.password = "pässwörd!";
    s.description = "Front door";
    s.type = 1;
    s.lastAudioID = "alsa:hw:1";
    s.lastVideoID = "usb-Cam_123-video-index0";
    s.lastVideoIsWidescreen = true;
    s.mjpegLogin = "admin";
    s.mjpegPass = "cam pass";
    s.mjpegType = 2;
    s.mjpegURL = "rtsp://192.0.2.7/stream";
    s.detectMotion = false;
    s.motionDetectionSensitivity = 61;
    s.notifyOnMotion = true;
    s.recordOnMotion = true;
    s.motionEventsFolder = "/srv/events";
    // A stored 0 has to come back as 0; a missing limit reads as 500.
    s.motionEventsFolderLimit = 0;
    s.motionDetectionWait = 250;
    s.detectSound = true;
    s.soundDetectionSensitivity = 12;
    s.notifyOnSound = true;
    s.recordOnSound = true;
    // The second grid has no disabled zones, so an empty list has to survive storage as well.
    s.motionDetectionZoneGrids = {{8, {0, 9, 63}}, {16, {}}};
    s.motionDetectionZoneGridSize = 8;
    s.motionNotificationThreshold = 3;
    s.motionRecordingThreshold = 4;
    s.soundNotificationThreshold = 5;
    s.soundRecordingThreshold = 6;
    // The first two items use the lowest and highest accepted days, -3 and 6, so none of the three
    // is dropped on save.
    s.scheduleItems = {{-3, 7, 0, true, true, false, false},
                       {6, 23, 59, false, true, true, false},
                       {-1, 0, 30, false, false, false, true}};
    s.androidAudio = true;
    s.sortOrderIndex = 3;
    s.width = 1280;
    s.height = 720;
    s.encryption = -1;
    s.highRes = false;
    s.sendAppleWatchAlerts = true;
    s.cloudUploadEnabled = true;
    s.cloudEmail = "me@example.org";
    s.cloudPassword = "cloud-secret";
    s.uploadCloudVideos = false;
    s.uploadCloudImages = false;
    s.removeCloudImages = false;
    return s;
}

// Keeps the output and drops the rest of the result, so a failed command shows only through what
// it printed. Callers have to check the text they get.
std::string RunCommand(const std::string& command) {
    return test::RunCommand(command).output;
}

// Counts the bytes that don't have the form 10xxxxxx, which in UTF-8 continue a character. The
// three bytes e2 82 ac therefore count as one.
size_t CodePoints(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) count += (c & 0xc0) != 0x80;
    return count;
}

// Leaves the check to the JSON parser, which refuses ill-formed UTF-8 inside a string; the false
// makes it return a discarded value instead of throwing. The text is not escaped, so a quote, a
// backslash or a control character in it can also give false.
bool IsValidUtf8(const std::string& text) {
    return !json::parse("\"" + text + "\"", nullptr, false).is_discarded();
}

// Gives each test its own store, folders, host name and observers, and puts the process-wide hooks
// back afterwards. The hooks hold pointers or lambdas that refer to this object, so they must be
// taken out in TearDown, before the members are destroyed.
class CameraSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = m_temp.Path();
        ASSERT_FALSE(m_dir.empty());
        // A private videos folder through a private user-dirs.dirs.
        fs::create_directories(m_dir / "config");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anything looks up the videos folder.
        std::ofstream(m_dir / "config" / "user-dirs.dirs")
            << "XDG_VIDEOS_DIR=\"" << (m_dir / "Videos").string() << "\"\n";
        m_environment.Set("XDG_CONFIG_HOME", (m_dir / "config").string());

        m_store = std::make_unique<UserDefaults>(m_dir / "defaults.json");
        // The fixture keeps ownership and hands over only a raw pointer, so the store must stay
        // alive until another one is installed.
        SetSettingsStoreForTesting(m_store.get());
        // The provider locks because loads may run on other threads while the test thread calls
        // SetHostName.
        SetHostNameProviderForTesting([this] {
            std::lock_guard lock(m_hostMutex);
            return m_hostName;
        });
        // Deliveries run on the thread that drains the queue. Binding it to the test thread and
        // emptying it before the observer is added keeps notifications of earlier tests out of
        // m_notifications, which has no lock.
        MainQueue::Shared().BindToCurrentThread();
        MainQueue::Shared().RunPending();  // leftovers of earlier tests
        m_token = NotificationCenter::Default().AddObserver(
            kCameraSettingsUpdatedNotification, [this](const Notification&) { ++m_notifications; });
        // Shared with the analytics session, so the events can still be read here while the
        // session records into the same sink.
        m_analytics = std::make_shared<MemoryAnalyticsSink>();
        PXAnalytics::startSession(m_analytics);
    }

    void TearDown() override {
        // Flushing comes first, while the private store is still installed; after the next line
        // the flush would no longer concern that store.
        FlushSettings();
        SetSettingsStoreForTesting(nullptr);
        SetHostNameProviderForTesting({});
        SystemLog::SetSinkForTesting({});
        PXAnalytics::stopSessionForTesting();
        // Empties the queue while the observer and its counter still exist, so what this test
        // queued does not run during a later one.
        MainQueue::Shared().RunPending();
        m_token.Reset();
    }

    void SetHostName(std::string name) {
        std::lock_guard lock(m_hostMutex);
        m_hostName = std::move(name);
    }

    // Runs the main queue; the notifications delivered since the last call.
    int DeliveredNotifications() {
        // The count is read after the queue has run and set back to 0 in the same step, so each
        // call reports only its own deliveries.
        MainQueue::Shared().RunPending();
        return std::exchange(m_notifications, 0);
    }

    // Writes straight to the store without going through Save. That lets a test plant ill-typed or
    // incomplete records, and change the cameras behind the back of CameraSettings.
    void StoreCameras(json cameras) { m_store->Set("Cameras", std::move(cameras)); }
    // A missing key or a value that is not an array gives a null json, which differs from an empty
    // array in comparisons.
    json StoredCameras() const { return m_store->Array("Cameras").value_or(json()); }

    // Counts the reports of dropped schedule items that name this caller, and checks on the way
    // that each such report carries just one attribute. With an empty caller it counts only
    // reports whose Caller is empty, so tests for silence also check that there are no events at
    // all.
    int InvalidScheduleReports(const std::string& caller) const {
        int count = 0;
        for (const auto& event : m_analytics->Events()) {
            if (event.name != "Error Invalid Schedule Item")
                continue;
            EXPECT_EQ(event.attributes.size(), 1u);
            if (!event.attributes.empty() && event.attributes[0].first == "Caller" &&
                std::get<std::string>(event.attributes[0].second) == caller)
                ++count;
        }
        return count;
    }

    // Built from the XDG_VIDEOS_DIR entry that SetUp writes, so a load that took the user's real
    // videos folder would fail the comparison.
    fs::path EventsFolder() const { return m_dir / "Videos" / "VyraSource Motion Events"; }

    // Members are destroyed in reverse order, so this folder object outlives the store, whose file
    // lies in it.
    test::TempFolder m_temp{"camera_settings_test"};
    fs::path m_dir;
    std::unique_ptr<UserDefaults> m_store;
    std::mutex m_hostMutex;
    std::string m_hostName = "studio";
    ObserverToken m_token;
    int m_notifications = 0;
    std::shared_ptr<MemoryAnalyticsSink> m_analytics;
    test::ScopedEnvironment m_environment;
};

TEST_F(CameraSettingsTest, DigestsOfTheAccountAndCamera) {
    CameraSettings settings;
    settings.login = "user";
    settings.password = "pass";
    EXPECT_EQ(settings.LoginPassword(), "userpass");
    EXPECT_EQ(settings.PasswordLogin(), "passuser");
    EXPECT_EQ(CameraSettings::JoinStrings("ab", ""), "ab");
    // Twenty raw bytes, which HexString turns into the forty digits compared below. The two
    // digests differ although both come from the same login and password.
    ASSERT_EQ(settings.AccountHash().Length(), 20u);
    EXPECT_EQ(HexString(settings.AccountHash()), "45f106ef4d5161e7aa38cf6c666607f25748b6ca");
    ASSERT_EQ(settings.AlternateAccountHash().Length(), 20u);
    EXPECT_EQ(HexString(settings.AlternateAccountHash()),
              "13cb4cea6125125d9cc687a3e9e62e4bcdc99ef3");

    // Type 0 hashes lastVideoID and the other types hash mjpegURL. Each row puts a different text
    // in the field that must be ignored: in the first, the URL "abc" has no effect and the empty
    // video ID is hashed.
    const struct {
        int type;
        const char* lastVideoID;
        const char* url;
        const char* hash;
    } cases[] = {
        {0, "", "abc", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},  // SHA-1 of the empty text
        {0, "abc", "other", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {1, "other", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {2, "other", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    for (const auto& c : cases) {
        CameraSettings camera;
        camera.type = c.type;
        camera.lastVideoID = c.lastVideoID;
        camera.mjpegURL = c.url;
        EXPECT_EQ(camera.CameraHash(), c.hash) << c.type << " " << c.lastVideoID;
    }
}

TEST_F(CameraSettingsTest, MissingOrEmptyArrayStoresOneCameraOfDefaults) {
    // Every key, as the stored form of a record of defaults.
    const json defaults = json::parse(R"({
        "Login": "", "Password": {"$data": ""}, "Description": "", "Type": 0,
        "LastAudioID": "", "LastVideoID": "", "LastVideoIsWidescreen": false,
        "MJPEGLogin": "", "MJPEGPass": {"$data": ""}, "MJPEGType": 0, "MJPEGURL": "",
        "DetectMotion": true, "MotionDetectionSensitivity": 28, "NotifyOnMotion": false,
        "RecordOnMotion": false, "MotionEventsFolder": "", "MotionEventsFolderLimit": 500,
        "MotionDetectionWait": 500, "DetectSound": false, "SoundDetectionSensitivity": 50,
        "NotifyOnSound": false, "RecordOnSound": false, "MotionDetectionZoneGrids": [],
        "MotionDetectionZoneGridSize": -2, "MotionNotificationThreshold": 1,
        "MotionRecordingThreshold": 1, "SoundNotificationThreshold": 1,
        "SoundRecordingThreshold": 1, "ScheduleItems": [], "AndroidAudio": false,
        "SortOrderIndex": 0, "Width": 0, "Height": 0, "Encryption": 0, "HighRes": true,
        "SendAppleWatchAlerts": false, "CloudUploadEnabled": false, "CloudEmail": "",
        "CloudPassword": {"$data": ""}, "UploadCloudVideos": true, "UploadCloudImages": true,
        "RemoveCloudImages": true})");
    // All three starting points count as having no cameras, including a value of the wrong type,
    // which is replaced.
    const struct {
        const char* name;
        std::optional<json> stored;
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", json::array()},
        {"not an array", json("cameras")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_store->Remove("Cameras");
        if (c.stored)
            StoreCameras(*c.stored);
        // Discards what the preparation may have queued, so the count below covers NumCameras
        // alone.
        DeliveredNotifications();
        // Counting has a side effect here: with no camera to count, it stores one of defaults and
        // announces the change. The second call finds that camera, so it writes and announces
        // nothing.
        EXPECT_EQ(CameraSettings::NumCameras(), 1);
        EXPECT_EQ(StoredCameras(), json::array({defaults}));
        EXPECT_EQ(DeliveredNotifications(), 1);
        EXPECT_EQ(CameraSettings::NumCameras(), 1);
        EXPECT_EQ(DeliveredNotifications(), 0);
        // The stored default has neither login nor password, so it exists but is not valid.
        EXPECT_FALSE(CameraSettings::AllCamerasValid());
    }
}

TEST_F(CameraSettingsTest, FillInsOnlyForLoadedRecords) {
    StoreCameras(json::array({json::object()}));
    // A negative index means plain defaults: nothing is read from the store, no text is filled in
    // and no folder is made.
    const CameraSettings defaultsOnly(-1);
    EXPECT_EQ(defaultsOnly, CameraSettings());
    EXPECT_TRUE(defaultsOnly.description.empty());
    EXPECT_TRUE(defaultsOnly.motionEventsFolder.empty());
    EXPECT_FALSE(fs::exists(EventsFolder()));

    // An index at or past the count is no error. With one camera stored, 1 and 7 load as defaults
    // with the same two fill-ins as index 0.
    for (const int index : {0, 1, 7}) {  // stored, and at or beyond the count
        const CameraSettings loaded(index);
        EXPECT_EQ(loaded.description, "studio's VyraSource Pro") << index;
        EXPECT_EQ(loaded.motionEventsFolder, EventsFolder().string()) << index;
    }
    // Created with its missing parents.
    EXPECT_TRUE(fs::is_directory(EventsFolder()));
    // Not stored until a save.
    EXPECT_EQ(StoredCameras(), json::array({json::object()}));

    // Stored values win over the fill-ins, so neither the host name nor the videos folder appears
    // in this record.
    StoreCameras(json::array({{{"Description", "Porch"}, {"MotionEventsFolder", "/elsewhere"}}}));
    const CameraSettings stored(0);
    EXPECT_EQ(stored.description, "Porch");
    EXPECT_EQ(stored.motionEventsFolder, "/elsewhere");
}

TEST_F(CameraSettingsTest, EventsFolderIsEnsuredOncePerProcess) {
    CameraSettings first(0);
    ASSERT_TRUE(fs::is_directory(EventsFolder()));
    // Removing the folder makes a second creation visible: if the next load made it again, the
    // last check would find it.
    fs::remove(EventsFolder());
    // Hot loads do no file work: the folder is not made again.
    CameraSettings second(0);
    // The path is still filled in although the folder is gone, so it does not depend on the folder
    // being on disk.
    EXPECT_EQ(second.motionEventsFolder, EventsFolder().string());
    EXPECT_FALSE(fs::exists(EventsFolder()));
}

TEST_F(CameraSettingsTest, DescriptionFromHostName) {
    const std::string euro = "\xe2\x82\xac";  // three bytes, one code point
    std::string euros;
    // 46 characters, one more than the limit of 45 code points, and 138 bytes. A cut by bytes
    // could split a character.
    for (int i = 0; i < 46; ++i) euros += euro;
    // Only a name that ends in ".local" loses that ending and has its hyphens turned into spaces;
    // "Living-Room" keeps its hyphen. The result is cut to 45 code points after the suffix is
    // added: 40 letters leave room for "'s Vy", and 46 euro signs leave none, so 45 of them
    // remain, 135 bytes.
    const struct {
        std::string host;
        std::string description;
    } cases[] = {
        {"Living-Room.local", "Living Room's VyraSource Pro"},
        {"Living-Room", "Living-Room's VyraSource Pro"},
        {"a-b.local.lan", "a-b.local.lan's VyraSource Pro"},  // ".local" must end the name
        {std::string(40, 'h'), std::string(40, 'h') + "'s Vy"},
        {euros, euros.substr(0, 45 * 3)},
    };
    // The stored record has no description, and loads don't write one back, so each pass derives
    // it anew from the current host name.
    StoreCameras(json::array({json::object()}));
    for (const auto& c : cases) {
        SetHostName(c.host);
        const CameraSettings loaded(0);
        EXPECT_EQ(loaded.description, c.description) << c.host;
        EXPECT_LE(CodePoints(loaded.description), 45u);
        EXPECT_TRUE(IsValidUtf8(loaded.description)) << c.host;
    }
    SetHostName(std::string(40, 'h'));
    // For plain ASCII, bytes and code points agree, so the size itself must be 45.
    EXPECT_EQ(CameraSettings(0).description.size(), 45u);
}

TEST_F(CameraSettingsTest, MissingAndIllTypedKeysReadByTheirRules) {
    // What a dictionary without any key loads as.
    CameraSettings missing;
    // These fields read as 0 or false when their key is absent from a stored dictionary, not as
    // the constructor's defaults: motion sensitivity becomes 0 instead of 28. The folder limit is
    // the exception in this list and stays 500. Fields not set here keep their defaults, such as
    // 50 for sound sensitivity and true for highRes and the cloud switches.
    missing.detectMotion = false;
    missing.motionDetectionSensitivity = 0;
    missing.motionEventsFolderLimit = 500;
    missing.motionDetectionWait = 0;
    missing.motionDetectionZoneGridSize = 0;
    missing.motionNotificationThreshold = 0;
    missing.motionRecordingThreshold = 0;
    missing.soundNotificationThreshold = 0;
    missing.soundRecordingThreshold = 0;
    missing.description = "studio's VyraSource Pro";
    missing.motionEventsFolder = EventsFolder().string();

    // Each row states only how it departs from the record above. A number in a switch reads by its
    // value, so RecordOnSound 1 is true, and 1.9 in an integer field becomes 1. A text where a
    // number or switch belongs is treated as missing, as is a number where text belongs.
    const struct {
        const char* name;
        json stored;
        std::function<void(CameraSettings&)> change;
    } cases[] = {
        {"nothing stored", json::object(), [](CameraSettings&) {}},
        {"sound keys without DetectSound",
         {{"HighRes", false}, {"SoundDetectionSensitivity", 80}, {"NotifyOnSound", true}},
         [](CameraSettings&) {}},
        {"DetectSound present",
         {{"DetectSound", true}},
         [](CameraSettings& s) {
             // DetectSound decides whether the sound keys and HighRes are read at all. With it
             // present, absent ones read as 0 or false, so sensitivity falls from 50 to 0 and
             // highRes to false. Without it, stored values such as HighRes false are ignored and
             // the defaults remain.
             s.detectSound = true;
             s.soundDetectionSensitivity = 0;
             s.highRes = false;
         }},
        {"ill-typed DetectSound counts as absent",
         {{"DetectSound", "yes"}, {"HighRes", false}},
         [](CameraSettings&) {}},
        {"sound keys with DetectSound",
         {{"DetectSound", false},
          {"HighRes", true},
          {"SoundDetectionSensitivity", 70},
          {"RecordOnSound", 1}},
         [](CameraSettings& s) {
             s.soundDetectionSensitivity = 70;
             s.recordOnSound = true;
         }},
        {"a stored folder limit of 0",
         {{"MotionEventsFolderLimit", 0}},
         [](CameraSettings& s) { s.motionEventsFolderLimit = 0; }},
        {"a folder limit as text", {{"MotionEventsFolderLimit", "300"}}, [](CameraSettings&) {}},
        {"ill-typed numbers and texts",
         {{"Type", "1"}, {"Width", 1.9}, {"Login", 5}, {"DetectMotion", "true"}},
         [](CameraSettings& s) { s.width = 1; }},
        {"a password stored as text", {{"Password", "plain"}}, [](CameraSettings&) {}},
        {"AndroidAudio present",
         {{"AndroidAudio", true}},
         [](CameraSettings& s) { s.androidAudio = true; }},
        {"cloud switches stored",
         {{"UploadCloudImages", false}, {"DetectMotion", true}},
         [](CameraSettings& s) {
             // One stored cloud switch does not affect its neighbours: the other two stay true
             // although their keys are absent.
             s.uploadCloudImages = false;
             s.detectMotion = true;
         }},
        {"lists of the wrong type",
         {{"ScheduleItems", "x"}, {"MotionDetectionZoneGrids", {{"a", 1}}}},
         [](CameraSettings&) {}},
        {"zone grids",
         {{"MotionDetectionZoneGrids",
           {{{"GridSize", 4}, {"DisabledZones", {1, "2", 3.0, true}}},
            {{"GridSize", 8}},
            "not a grid"}}},
         [](CameraSettings& s) {
             // Within the zones, the text "2" is dropped while 3.0 becomes 3 and true becomes 1. A
             // grid without DisabledZones keeps an empty list, and an element that is not a
             // dictionary is skipped.
             s.motionDetectionZoneGrids = {{4, {1, 3, 1}}, {8, {}}};
         }},
    };
    for (const auto& c : cases) {
        StoreCameras(json::array({c.stored}));
        // Starts from a fresh copy on each pass, so one row's change does not leak into the next.
        CameraSettings expected = missing;
        c.change(expected);
        EXPECT_EQ(CameraSettings(0), expected) << c.name;
    }

    // An element that is not a dictionary is no stored camera: defaults.
    StoreCameras(json::array({17}));
    // Here the constructor's defaults apply, with motion detection on and sensitivity 28, unlike
    // an empty dictionary, which reads as the missing record.
    CameraSettings defaults;
    defaults.description = missing.description;
    defaults.motionEventsFolder = missing.motionEventsFolder;
    EXPECT_EQ(CameraSettings(0), defaults);
}

TEST_F(CameraSettingsTest, OutOfRangeScheduleItemsAreDropped) {
    // The accepted ranges are Day -3 to 6, Hour 0 to 23 and Minute 0 to 59. Six entries lie just
    // outside one of them, and the text is no item. The empty dictionary stays, because its
    // missing numbers read as 0, which is in range.
    const json items = json::parse(R"([
        {"Day": -3, "Hour": 7, "Minute": 0, "NotifyOnMotion": true},
        {"Day": 7, "Hour": 1, "Minute": 1},
        {"Day": 1, "Hour": 24, "Minute": 1},
        {"Day": 1, "Hour": 1, "Minute": -1},
        {"Day": -4, "Hour": 1, "Minute": 1},
        {"Day": 1, "Hour": -1, "Minute": 1},
        {"Day": 1, "Hour": 1, "Minute": 60},
        {"Day": 6, "Hour": 23, "Minute": 59, "RecordOnSound": true},
        {},
        "not an item"
    ])");
    StoreCameras(json::array({{{"ScheduleItems", items}}}));
    CameraSettings loaded(0);
    // The survivors keep their stored order. The four switches follow day, hour and minute as
    // notify and record on motion, then notify and record on sound.
    const std::vector<ScheduleItem> kept = {{-3, 7, 0, true, false, false, false},
                                            {6, 23, 59, false, false, false, true},
                                            {0, 0, 0, false, false, false, false}};
    EXPECT_EQ(loaded.scheduleItems, kept);
    EXPECT_EQ(InvalidScheduleReports(""), 0);  // silently on load
    EXPECT_TRUE(m_analytics->Events().empty());

    // Saving drops them too and reports the caller once.
    loaded.scheduleItems.insert(loaded.scheduleItems.begin() + 1, {7, 0, 0});
    loaded.scheduleItems.push_back({1, 24, 0});
    loaded.scheduleItems.push_back({1, 0, -1});
    ASSERT_TRUE(loaded.Save(0, "scheduleItemSettingChanged"));
    EXPECT_EQ(CameraSettings(0).scheduleItems, kept);
    EXPECT_EQ(StoredCameras()[0]["ScheduleItems"].size(), 3u);
    // Three items are dropped by this save but only one report is sent, under the caller name
    // passed to Save.
    EXPECT_EQ(InvalidScheduleReports("scheduleItemSettingChanged"), 1);
    EXPECT_EQ(m_analytics->Events().size(), 1u);

    // The stored list now holds only valid items, so loading and saving it again gives no reason
    // for a report.
    ASSERT_TRUE(CameraSettings(0).Save(0, "addScheduleItem"));
    EXPECT_EQ(m_analytics->Events().size(), 1u);  // nothing dropped, nothing reported
}

TEST_F(CameraSettingsTest, FullRecordRoundTripsThroughMemoryAndDisk) {
    const CameraSettings full = FullRecord();
    ASSERT_TRUE(full.Save(0, "cameraSettingChanged"));
    EXPECT_EQ(CameraSettings(0), full);

    const json stored = StoredCameras().at(0);
    // The two checks work together: 42 listed keys are present and the dictionary has 42 entries,
    // so no unlisted key is stored either. The size alone would not show a misspelt key.
    size_t keys = 0;
    const auto count = [&](const auto& list) {
        for (const char* key : list) keys += stored.contains(key);
    };
    count(kTextKeys);
    count(kPasswordKeys);
    count(kIntKeys);
    count(kBoolKeys);
    count(kListKeys);
    EXPECT_EQ(keys, 42u);
    EXPECT_EQ(stored.size(), 42u);

    // Writes the store to its file before a second UserDefaults object reads it; without the flush
    // the file might not hold this record yet.
    ASSERT_TRUE(FlushSettings());
    UserDefaults reread(m_dir / "defaults.json");
    ASSERT_EQ(reread.Load(), UserDefaults::LoadResult::Loaded);
    // Loading through another store object shows that the record comes from the file, not from
    // what the first store holds in memory.
    SetSettingsStoreForTesting(&reread);
    EXPECT_EQ(CameraSettings(0), full);
    // The local store is destroyed when the test body ends, before TearDown flushes, so the
    // fixture's store must be installed again here.
    SetSettingsStoreForTesting(m_store.get());
}

TEST_F(CameraSettingsTest, StoredFileHasTypedValuesAndScrambledPasswords) {
    // The file is checked with an outside tool, so its form is not judged by the JSON library that
    // wrote it. Without jq the test is skipped, not failed.
    if (system("command -v jq >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "jq is not installed";
    const CameraSettings full = FullRecord();
    ASSERT_TRUE(full.Save(0, "cameraSettingChanged"));
    ASSERT_TRUE(FlushSettings());
    const fs::path file = m_dir / "defaults.json";

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask leaves the permission bits: the owner may read and write, and group and others have
    // no access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Replaces each value by the name of its jq type, so the comparison covers keys and types but
    // not contents. The passwords alone come through unchanged, for the decoding below. The
    // program stands in single quotes on the command line and so must not contain one.
    const std::string program =
        ".Cameras[0] | {fields: with_entries(.value |= type),"
        " schedule: (.ScheduleItems[0] | with_entries(.value |= type)),"
        " zones: (.MotionDetectionZoneGrids[0] | {GridSize: (.GridSize | type),"
        "                                          DisabledZones: (.DisabledZones | map(type))}),"
        " passwords: [.Password, .MJPEGPass, .CloudPassword]}";
    const json types =
        json::parse(RunCommand("jq -c '" + program + "' " + file.string()), nullptr, false);
    // Failed or empty output parses to a discarded value; stopping here avoids indexing into
    // something that is not an object.
    ASSERT_TRUE(types.is_object()) << "jq gave no object";

    // Built from the key lists and compared as a whole, so an extra key fails just as a missing or
    // ill-typed one does.
    json expected = json::object();
    for (const char* key : kTextKeys) expected[key] = "string";
    for (const char* key : kPasswordKeys) expected[key] = "object";
    for (const char* key : kIntKeys) expected[key] = "number";
    for (const char* key : kBoolKeys) expected[key] = "boolean";
    for (const char* key : kListKeys) expected[key] = "array";
    EXPECT_EQ(types["fields"], expected);
    EXPECT_EQ(types["schedule"], json::parse(R"({"Day": "number", "Hour": "number",
        "Minute": "number", "NotifyOnMotion": "boolean", "RecordOnMotion": "boolean",
        "NotifyOnSound": "boolean", "RecordOnSound": "boolean"})"));
    EXPECT_EQ(types["zones"],
              json::parse(R"({"GridSize": "number", "DisabledZones": ["number", "number",
                              "number"]})"));

    // In the same order as the passwords list of the jq program, since the loop pairs them by
    // position.
    const std::string passwords[] = {full.password, full.mjpegPass, full.cloudPassword};
    ASSERT_EQ(types["passwords"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const json& wrapper = types["passwords"][i];
        ASSERT_TRUE(wrapper.is_object() && wrapper.size() == 1 && wrapper.contains("$data"));
        const std::string bytes = Base64DecodeText(wrapper["$data"].get<std::string>());
        // Scrambling the same password again must give the stored bytes, so the result depends on
        // the password alone. It keeps the length in bytes, and UnscramblePassword reverses it.
        const ByteBuffer scrambled = CameraSettings::ScramblePassword(passwords[i]);
        EXPECT_EQ(bytes.size(), passwords[i].size());
        EXPECT_NE(bytes, passwords[i]);
        EXPECT_EQ(bytes,
                  std::string(reinterpret_cast<const char*>(scrambled.Data()), scrambled.Length()));
        EXPECT_EQ(CameraSettings::UnscramblePassword(scrambled), passwords[i]);
    }
    // No password appears as text anywhere in the file.
    const std::string text = RunCommand("cat " + file.string());
    for (const std::string& password : passwords)
        EXPECT_EQ(text.find(password), std::string::npos) << password;
}

TEST_F(CameraSettingsTest, InvalidUtf8NeverThrows) {
    CameraSettings settings = FullRecord();
    // c3 announces a two-byte character but 28, a "(", can't continue it. The file gets a
    // replacement character for c3 alone, and the "(" stays.
    settings.description = "Bad \xc3\x28 text";
    settings.login = "\xff\xfe";
    settings.password = "\x80pass";
    // The host name feeds the filled-in description, so bad bytes can also reach a record without
    // the user typing them.
    SetHostName("\xff\xfe-host.local");
    // The JSON library throws by default when it writes a string that is not valid UTF-8. The
    // block therefore covers save, load, fill-in and AddCamera, and leaves three cameras stored.
    EXPECT_NO_THROW({
        EXPECT_TRUE(settings.Save(0, "controlTextDidChange"));
        EXPECT_EQ(CameraSettings(0), settings);  // memory keeps the bytes
        CameraSettings filled(0);
        filled.description.clear();
        filled.Save(1, "controlTextDidChange");
        CameraSettings second(1);
        EXPECT_FALSE(second.description.empty());
        CameraSettings::AddCamera();
    });
    EXPECT_TRUE(FlushSettings());
    // The file stays a valid document; the bad bytes became replacement characters.
    UserDefaults reread(m_dir / "defaults.json");
    ASSERT_EQ(reread.Load(), UserDefaults::LoadResult::Loaded);
    const auto cameras = reread.Array("Cameras");
    ASSERT_TRUE(cameras.has_value());
    EXPECT_EQ(cameras->size(), 3u);
    EXPECT_EQ((*cameras)[0]["Description"], "Bad \xef\xbf\xbd( text");
}

TEST_F(CameraSettingsTest, SaveBeyondTheCountIsRefused) {
    std::vector<std::pair<int, std::string>> lines;
    // Log lines may arrive from another thread than the test's, so the sink guards the list.
    std::mutex linesMutex;
    SystemLog::SetSinkForTesting([&](int priority, std::string_view text) {
        std::lock_guard lock(linesMutex);
        lines.emplace_back(priority, std::string(text));
    });
    CameraSettings settings = FullRecord();
    // This call also creates camera 0, so the count is 1 from here on: index 2 leaves a gap and is
    // refused, while index 1 is the next free place.
    ASSERT_EQ(CameraSettings::NumCameras(), 1);
    const json before = StoredCameras();
    DeliveredNotifications();

    for (const int index : {2, 5, -1}) {
        EXPECT_FALSE(settings.Save(index, "videoInputChanged")) << index;
    }
    EXPECT_EQ(StoredCameras(), before);
    EXPECT_EQ(DeliveredNotifications(), 0);
    // Each refusal logs one line, a warning that names the caller but contains neither the login
    // nor the password of the record.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& [priority, text] : lines) {
        EXPECT_EQ(priority, LOG_WARNING);
        EXPECT_NE(text.find("videoInputChanged"), std::string::npos) << text;
        EXPECT_EQ(text.find(settings.password), std::string::npos) << text;
        EXPECT_EQ(text.find(settings.login), std::string::npos) << text;
    }

    // The count itself appends.
    EXPECT_TRUE(settings.Save(1, "videoInputChanged"));
    EXPECT_EQ(CameraSettings::NumCameras(), 2);
    EXPECT_EQ(DeliveredNotifications(), 1);
}

TEST_F(CameraSettingsTest, AddCameraInheritsTheLastCamera) {
    CameraSettings first;
    first.login = "first";
    ASSERT_TRUE(first.Save(0, "test"));
    // Every field differs from the defaults here, so the copy shows which ones AddCamera carries
    // over and which it resets.
    const CameraSettings second = FullRecord();  // a network camera
    ASSERT_TRUE(second.Save(1, "test"));
    DeliveredNotifications();

    // The result is the index of the new camera, which equals the count before the call.
    EXPECT_EQ(CameraSettings::AddCamera(), 2);
    EXPECT_EQ(DeliveredNotifications(), 1);
    EXPECT_EQ(CameraSettings::NumCameras(), 3);

    // The account, detection, schedule and cloud settings are inherited. What is tied to one
    // camera is reset: type, device IDs, stream address and login, picture size and description.
    CameraSettings expected = second;
    expected.type = 0;
    expected.lastAudioID.clear();
    expected.lastVideoID.clear();
    expected.lastVideoIsWidescreen = false;
    expected.mjpegLogin.clear();
    expected.mjpegPass.clear();
    expected.mjpegType = 0;
    expected.mjpegURL.clear();
    expected.width = 0;
    expected.height = 0;
    expected.description = "studio's VyraSource Pro";  // cleared, then filled on load
    EXPECT_EQ(CameraSettings(2), expected);
    // In the store the description stays empty; the name compared above was filled in by the load.
    EXPECT_EQ(StoredCameras()[2]["Description"], "");
}

TEST_F(CameraSettingsTest, RemoveCameraShiftsLaterCameras) {
    ASSERT_EQ(CameraSettings::NumCameras(), 1);  // makes camera 0
    int index = 0;
    // Index 0 overwrites the default camera, and 1 and 2 each equal the count and so append.
    // Together with the creation of camera 0 that makes the four notifications below.
    for (const char* login : {"a", "b", "c"}) {
        CameraSettings settings;
        settings.login = login;
        ASSERT_TRUE(settings.Save(index++, "test"));
    }
    EXPECT_EQ(DeliveredNotifications(), 4);
    ASSERT_EQ(CameraSettings::NumCameras(), 3);
    EXPECT_EQ(CameraSettings(1).login, "b");

    EXPECT_TRUE(CameraSettings::RemoveCamera(0));
    EXPECT_EQ(DeliveredNotifications(), 1);
    EXPECT_EQ(CameraSettings::NumCameras(), 2);
    EXPECT_EQ(CameraSettings(0).login, "b");
    EXPECT_EQ(CameraSettings(1).login, "c");

    // Two cameras remain, so index 2 is one past the end. Save would append there, but
    // RemoveCamera refuses it and announces nothing.
    EXPECT_FALSE(CameraSettings::RemoveCamera(2));
    EXPECT_FALSE(CameraSettings::RemoveCamera(-1));
    EXPECT_EQ(DeliveredNotifications(), 0);
    EXPECT_EQ(CameraSettings::NumCameras(), 2);
}

TEST_F(CameraSettingsTest, NotificationIsQueuedOnTheMainQueue) {
    ASSERT_TRUE(FullRecord().Save(0, "test"));
    // Notifications are neither merged nor suppressed for equal contents: two saves and one
    // StoreCameraArray call give three deliveries.
    ASSERT_TRUE(FullRecord().Save(0, "test"));  // unchanged, still announced
    CameraSettings::StoreCameraArray(StoredCameras());
    EXPECT_EQ(m_notifications, 0);  // nothing is delivered inline
    EXPECT_EQ(DeliveredNotifications(), 3);
}

TEST_F(CameraSettingsTest, CountsByTypeAndValidity) {
    // A camera counts by type only if a number is stored. The empty dictionary, the text and the
    // Type "0" are in the total of 6 but in neither group, although a load of the empty dictionary
    // gives type 0.
    StoreCameras(json::parse(R"([{"Type": 0}, {"Type": 1}, {}, {"Type": 1}, "x", {"Type": "0"}])"));
    EXPECT_EQ(CameraSettings::NumCameras(), 6);
    EXPECT_EQ(CameraSettings::NumUSBCameras(), 1);
    EXPECT_EQ(CameraSettings::NumNetworkCameras(), 2);
    EXPECT_EQ(CameraSettings::LoadCameraArray()->size(), 6u);
    // A value that is not an array gives no result at all, as opposed to an empty list.
    StoreCameras("x");
    EXPECT_FALSE(CameraSettings::LoadCameraArray().has_value());

    // Login and password are needed in each case. The URL is needed for type 1 only, so type 2
    // without one still counts as valid.
    const struct {
        const char* name;
        std::function<void(CameraSettings&)> change;
        bool valid;
    } cases[] = {
        {"local with account", [](CameraSettings&) {}, true},
        {"no login", [](CameraSettings& s) { s.login.clear(); }, false},
        {"no password", [](CameraSettings& s) { s.password.clear(); }, false},
        {"network camera with URL",
         [](CameraSettings& s) {
             s.type = 1;
             s.mjpegURL = "http://c";
         },
         true},
        {"network camera without URL", [](CameraSettings& s) { s.type = 1; }, false},
        {"other type without URL", [](CameraSettings& s) { s.type = 2; }, true},
    };
    for (const auto& c : cases) {
        CameraSettings settings;
        settings.login = "user";
        settings.password = "pass";
        c.change(settings);
        EXPECT_EQ(settings.IsValid(), c.valid) << c.name;

        // With the list emptied, saving at 0 appends a valid camera and saving at 1 appends the
        // one under test. The overall answer then depends on that second camera alone.
        StoreCameras(json::array());
        CameraSettings valid;
        valid.login = "user";
        valid.password = "pass";
        ASSERT_TRUE(valid.Save(0, "test"));
        ASSERT_TRUE(settings.Save(1, "test"));
        EXPECT_EQ(CameraSettings::AllCamerasValid(), c.valid) << c.name;
    }
}

TEST_F(CameraSettingsTest, AddDefaultScheduleItem) {
    CameraSettings settings;
    settings.AddDefaultScheduleItem();
    // The new item is for day -3 at 7:00, with notifying and recording on for motion and off for
    // sound.
    const std::vector<ScheduleItem> expected = {{-3, 7, 0, true, true, false, false}};
    EXPECT_EQ(settings.scheduleItems, expected);
}

TEST_F(CameraSettingsTest, LoadSeesChangesMadeBehindItsBack) {
    StoreCameras(json::array({{{"Login", "a"}}}));
    // This load gives CameraSettings the chance to keep the parsed cameras; the next store change
    // has to make such a copy stale.
    EXPECT_EQ(CameraSettings(0).login, "a");

    StoreCameras(json::array({{{"Login", "b"}}, {{"Login", "c"}}}));
    EXPECT_EQ(CameraSettings(0).login, "b");
    EXPECT_EQ(CameraSettings::NumCameras(), 2);

    m_store->SetString("SomethingElse", "x");  // another key: the cameras still read right
    EXPECT_EQ(CameraSettings(1).login, "c");

    // A reload from disk replaces everything.
    ASSERT_TRUE(m_store->Synchronize());
    {
        // Changes the file through a separate object, as another process could, while m_store
        // still holds the old cameras in memory.
        UserDefaults other(m_dir / "defaults.json");
        ASSERT_EQ(other.Load(), UserDefaults::LoadResult::Loaded);
        other.Set("Cameras", json::array({{{"Login", "d"}}}));
        ASSERT_TRUE(other.Synchronize());
    }
    // Until this load, m_store knows nothing of the new file. Afterwards both the login and the
    // camera count must follow it.
    ASSERT_EQ(m_store->Load(), UserDefaults::LoadResult::Loaded);
    EXPECT_EQ(CameraSettings(0).login, "d");
    EXPECT_EQ(CameraSettings::NumCameras(), 1);

    // Another store object is another cache.
    UserDefaults replacement(m_dir / "replacement.json");
    replacement.Set("Cameras", json::array({{{"Login", "e"}}}));
    // Nothing has been written to disk for this store. The login "e" can only come from the newly
    // installed object, not from a copy kept for the previous one.
    SetSettingsStoreForTesting(&replacement);
    EXPECT_EQ(CameraSettings(0).login, "e");
    // Goes back before the local store is destroyed, and checks that "e" does not linger once the
    // first store is installed again.
    SetSettingsStoreForTesting(m_store.get());
    EXPECT_EQ(CameraSettings(0).login, "d");
}

TEST_F(CameraSettingsTest, ConcurrentLoadsNeverSeeATornRecord) {
    // The two records differ in texts, numbers and lists. A load that mixed parts of both would
    // equal neither, which is how the readers recognise a torn record.
    CameraSettings a = FullRecord();
    CameraSettings b = FullRecord();
    b.login = "someone else";
    b.password = "another password";
    b.cloudPassword = "other cloud";
    b.width = 640;
    b.scheduleItems.pop_back();
    b.motionDetectionZoneGrids[0].disabledZones.push_back(5);
    ASSERT_TRUE(a.Save(0, "test"));
    ASSERT_TRUE(b.Save(1, "test"));
    // Clears the notifications of the two saves above, so the final count covers the writer's
    // saves alone.
    DeliveredNotifications();

    constexpr int kSaves = 200;
    std::atomic<bool> done{false};
    // The threads only count; the checks run on the test thread once all of them have ended.
    std::atomic<int> torn{0};
    std::atomic<int> loads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // shared by reference and outlives them, since they are joined below.
        readers.emplace_back([&, t] {
            while (!done.load()) {
                const CameraSettings loaded(t % 2);
                // Either record is accepted at either index, because the writer changes which one
                // is stored where.
                if (!(loaded == a) && !(loaded == b))
                    torn.fetch_add(1);
                if (t == 3 && CameraSettings::NumCameras() != 2)
                    torn.fetch_add(1);
                loads.fetch_add(1);
            }
        });
    }
    std::thread writer([&] {
        // Index 0 receives b and index 1 receives a, the reverse of the start. Later rounds store
        // the same records again, and each save still posts its notification.
        for (int i = 0; i < kSaves; ++i) (i % 2 ? a : b).Save(i % 2, "test");
        done.store(true);
    });
    // The writer must be joined first: it sets done at its end, and the readers loop until they
    // see that.
    writer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(loads.load(), 0);
    // The saves ran on another thread, but their notifications waited in the main queue and are
    // delivered here, one for each of the 200 saves.
    EXPECT_EQ(DeliveredNotifications(), kSaves);
}

}  // namespace
}  // namespace vyra
