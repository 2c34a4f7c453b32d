// One camera's configuration as a plain value record, and the class-wide
// operations on the stored array of cameras (the settings key "Cameras", one
// dictionary per camera in camera-index order).
//
// A record is an independent copy: construct one for an index where current
// values are needed, change fields, and Save it back whole. Loads are served
// from an in-memory cache of the decoded array (passwords already
// unscrambled), rebuilt only when the store changed, so constructing a record
// never touches the disk. Saves change the store's memory, queue
// "kCameraSettingsUpdatedNotification" on the main queue and queue the disk
// write on the settings writer thread.
//
// Threads: records are not synchronised (one thread per record); the static
// operations, Load and Save are safe from any thread and serialise on
// SettingsMutex().
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/MotionZoneGrid.h"
#include "core/ScheduleItem.h"

namespace vyra {

class CameraSettings {
public:
    // The settings key of the camera array.
    static constexpr const char* kCamerasKey = "Cameras";
    // Cameras the system serves; the stored count itself is not capped.
    static constexpr int kMaxCameras = 16;
    // Longest filled-in Description, in code points.
    static constexpr size_t kDescriptionMaxCodePoints = 45;
    // Name of the default events folder inside the videos folder.
    static constexpr const char* kEventsFolderName = "VyraSource Motion Events";

    // Defaults, then (cameraIndex >= 0) Load of that index. A negative index
    // gives defaults only, without the Description and folder fill-ins.
    explicit CameraSettings(int cameraIndex = -1);

    // Every field to its default; both lists emptied.
    void SetDefaults();
    // Defaults, then the stored dictionary at cameraIndex when there is one;
    // an empty Description and an empty events folder are then filled in
    // (the host-name description and the default events folder, created
    // once per process). The fill-ins are not stored until a Save.
    void Load(int cameraIndex);
    // Stores the record at cameraIndex (replacing that camera, or appending
    // when cameraIndex is the current count) and queues the change
    // notification. Schedule items out of range are left out and reported to
    // the analytics with callerTag. False, storing and posting nothing, when
    // cameraIndex is negative or above the count (the refusal is logged).
    bool Save(int cameraIndex, const std::string& callerTag) const;

    // Login and Password set, and for a network camera its URL too.
    bool IsValid() const;
    // The Schedule tab's new entry: every day at 07:00, motion alerts and
    // recording on, sound alerts and recording off.
    void AddDefaultScheduleItem();

    std::string LoginPassword() const;
    std::string PasswordLogin() const;
    // first followed by second.
    static std::string JoinStrings(const std::string& first, const std::string& second);

    // The 20-byte SHA-1 of LoginPassword: starts every rendezvous and peer datagram.
    ByteBuffer AccountHash() const;
    // The 20-byte SHA-1 of PasswordLogin: proves the account in the session handshake.
    ByteBuffer AlternateAccountHash() const;
    // 40 lower-case hexadecimal digits of the SHA-1 of the MJPEG URL for a
    // network camera, else of the video device identifier. Names the
    // camera's events sub-folder and its uploads.
    std::string CameraHash() const;

    // The stored "Cameras" array; nullopt when absent or not an array.
    static std::optional<nlohmann::json> LoadCameraArray();
    // Replaces the stored array, queues the change notification and the disk write.
    static void StoreCameraArray(nlohmann::json array);
    // The stored count; when no camera is stored, stores a record of
    // defaults at index 0 first and returns 1.
    static int NumCameras();
    // Stored dictionaries whose "Type" is 0 (local) or 1 (network); one
    // without "Type" counts in neither.
    static int NumUSBCameras();
    static int NumNetworkCameras();
    // IsValid of a freshly loaded record of every camera.
    static bool AllCamerasValid();
    // Appends a copy of the last camera without its device, network camera
    // and frame size settings; returns the new camera's index.
    static int AddCamera();
    // Removes the camera (later ones move down); false when there is no such index.
    static bool RemoveCamera(int cameraIndex);
    // Posts "kCameraSettingsUpdatedNotification" to the default centre; the
    // store operations queue it on the main queue.
    static void PostUpdatedNotification();

    // The stored form of the three passwords (see PasswordScrambler.h).
    static ByteBuffer ScramblePassword(const std::string& password);
    static std::string UnscramblePassword(const ByteBuffer& stored);

    bool operator==(const CameraSettings& other) const = default;

    // Fields, in the order of the stored keys. Each is named after its key.
    std::string login;                        // "Login"
    std::string password;                     // "Password", stored scrambled
    std::string description;                  // "Description"
    int32_t type = 0;                         // "Type": 0 local device, 1 network camera
    std::string lastAudioID;                  // "LastAudioID"
    std::string lastVideoID;                  // "LastVideoID"
    bool lastVideoIsWidescreen = false;       // "LastVideoIsWidescreen"
    std::string mjpegLogin;                   // "MJPEGLogin"
    std::string mjpegPass;                    // "MJPEGPass", stored scrambled
    int32_t mjpegType = 0;                    // "MJPEGType": 0, 1 HTTP; 2 RTSP
    std::string mjpegURL;                     // "MJPEGURL"
    bool detectMotion = true;                 // "DetectMotion"
    int32_t motionDetectionSensitivity = 28;  // "MotionDetectionSensitivity"
    bool notifyOnMotion = false;              // "NotifyOnMotion"
    bool recordOnMotion = false;              // "RecordOnMotion"
    std::string motionEventsFolder;           // "MotionEventsFolder"
    int32_t motionEventsFolderLimit = 500;    // "MotionEventsFolderLimit", megabytes
    int32_t motionDetectionWait = 500;        // "MotionDetectionWait", milliseconds
    bool detectSound = false;                 // "DetectSound"
    int32_t soundDetectionSensitivity = 50;   // "SoundDetectionSensitivity"
    bool notifyOnSound = false;               // "NotifyOnSound"
    bool recordOnSound = false;               // "RecordOnSound"
    std::vector<MotionZoneGrid> motionDetectionZoneGrids;  // "MotionDetectionZoneGrids"
    // "MotionDetectionZoneGridSize": positive, zones in force; negative, the
    // size is kept but zones are off.
    int32_t motionDetectionZoneGridSize = -2;
    int32_t motionNotificationThreshold = 1;  // "MotionNotificationThreshold"
    int32_t motionRecordingThreshold = 1;     // "MotionRecordingThreshold"
    int32_t soundNotificationThreshold = 1;   // "SoundNotificationThreshold"
    int32_t soundRecordingThreshold = 1;      // "SoundRecordingThreshold"
    std::vector<ScheduleItem> scheduleItems;  // "ScheduleItems"
    bool androidAudio = false;                // "AndroidAudio"
    int32_t sortOrderIndex = 0;               // "SortOrderIndex"
    int32_t width = 0;                        // "Width"
    int32_t height = 0;                       // "Height"
    // "Encryption": 1 a session key is required, 0 optional, -1 key exchanges ignored.
    int32_t encryption = 0;
    bool highRes = true;                // "HighRes": recorded frames keep up to 640 lines
    bool sendAppleWatchAlerts = false;  // "SendAppleWatchAlerts"
    bool cloudUploadEnabled = false;    // "CloudUploadEnabled"
    std::string cloudEmail;             // "CloudEmail"
    std::string cloudPassword;          // "CloudPassword", stored scrambled
    bool uploadCloudVideos = true;      // "UploadCloudVideos"
    bool uploadCloudImages = true;      // "UploadCloudImages"
    bool removeCloudImages = true;      // "RemoveCloudImages"
};

}  // namespace vyra
