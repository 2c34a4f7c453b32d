// Everything the preferences window, its tabs and the tray menu need from the
// rest of the system, and nothing more: the window reaches the system only
// through this interface, so it builds over any implementation (the
// application's, or a test's fake). It hands on the settings value types of
// the core and the notification value and token of the platform.
//
// Threads: main thread only. Subscribe's callbacks run on the main thread,
// one notification at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDeviceMonitor.h"
#include "core/CameraSettings.h"
#include "core/Notifications.h"
#include "platform/Notification.h"
#include "platform/ObserverToken.h"

namespace vyra {

class PreferencesModel {
public:
    // The rows of the camera table and the cameras the sources serve.
    static constexpr int kMaxCameras = CameraSettings::kMaxCameras;

    // A preview picture: either packed RGBA rows (width x 4 bytes each) or
    // the bytes of a JPEG file; width and height are the picture's.
    struct PreviewImage {
        enum class Format { Rgba, Jpeg };
        Format format = Format::Jpeg;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> bytes;
    };

    // A local capture device as the device lists show it.
    struct Device {
        std::string uniqueID;
        std::string name;
        bool video = false;
        bool audio = false;
        bool widescreen = false;
        bool operator==(const Device&) const = default;
    };

    // The process-wide options that the preferences edit.
    struct AppOptions {
        bool autoStart = false;
        bool skipMenuBarNotice = false;
        bool publicProxyEnabled = false;
        bool publicProxyAutoConfigRouter = false;
        int publicProxyPort = 0;
        bool autoConfigRouter = false;
        bool portRangeSet = false;
        int portRangeStart = 0;
        int portRangeEnd = 0;
        bool disableLANOnlyConnectivity = false;
        bool operator==(const AppOptions&) const = default;
    };

    // The answer of a check for a newer version.
    struct UpdateCheckResult {
        enum class Status { UpToDate, Available, Failed };
        Status status = Status::Failed;
        std::string version;      // the newer version, when Available
        std::string downloadUrl;  // its download page, when Available
        std::string error;        // why the check failed, when Failed
    };

    using NotificationCallback = std::function<void(const Notification&)>;
    using UpdateCheckCallback = std::function<void(const UpdateCheckResult&)>;

    virtual ~PreferencesModel() = default;

    // Launch: the analytics session and the report of the IP versions in use;
    // then, when the window loads, the frame slots and the talk-back player
    // start from nothing.
    virtual void StartAnalyticsSession() = 0;
    virtual void CheckIPVersionAvailability() = 0;
    virtual void ResetMediaState() = 0;

    // Sources. ClearFrames empties every camera's frames; PrepareStart waits
    // for the network threads of the last run and resets the live state;
    // StartSources (re)starts every served camera; StopSources returns at once.
    virtual void ClearFrames() = 0;
    virtual void PrepareStart() = 0;
    virtual void StartSources() = 0;
    virtual void StopSources() = 0;
    // For quitting: stops the sources and waits at most bound for their
    // network threads; false when some still run.
    virtual bool StopSourcesForQuit(std::chrono::milliseconds bound) = 0;
    // Writes what is still queued for the disk (settings, analytics).
    virtual void FlushForExit() = 0;
    // Every camera has a login and a password, and a network camera its URL.
    virtual bool StartAllowed() = 0;
    // Every camera has a login and a password (what auto-start needs).
    virtual bool AllCameraLoginsAndPasswordsSet() = 0;
    // The settings report sent at every start.
    virtual void LogStartAnalytics() = 0;
    virtual void LogSelectedTab(int tab) = 0;
    virtual void LogSelectedHelp(const std::string& tab) = 0;

    // Cameras. AddCamera appends a camera with the defaults of a new one and
    // returns its index, or nullopt when kMaxCameras exist; RemoveCamera
    // refuses the last remaining camera. Every save and removal is followed
    // by kCameraSettingsUpdatedNotification.
    virtual int CameraCount() = 0;
    virtual CameraSettings ReadCamera(int index) = 0;
    virtual bool SaveCamera(int index, const CameraSettings& settings,
                            const std::string& callerTag) = 0;
    virtual std::optional<int> AddCamera() = 0;
    virtual bool RemoveCamera(int index) = 0;
    // Tells the camera's network thread that viewers must learn its settings.
    virtual void SetSettingsChanged(int index) = 0;

    virtual AppOptions ReadAppOptions() = 0;
    // Stores the options that differ from the stored ones.
    virtual void SaveAppOptions(const AppOptions& options) = 0;

    // Live state.
    virtual int SelectedCamera() = 0;
    virtual void SetSelectedCamera(int index) = 0;
    virtual void ClearRouterAndProxyStatus() = 0;
    virtual std::string RouterStatus() = 0;
    virtual std::string PublicProxyStatus() = 0;
    virtual std::string NetworkCameraError(int index) = 0;
    virtual std::string CloudUploadError(int index) = 0;
    // Nullopt when the camera has no picture yet.
    virtual std::optional<PreviewImage> Preview(int index) = 0;

    virtual std::vector<Device> VideoDevices() = 0;
    virtual std::vector<Device> AudioDevices() = 0;

    // Notifications by name (see core/Notifications.h), on the main thread.
    [[nodiscard]] virtual ObserverToken Subscribe(const std::string& name,
                                                  NotificationCallback callback) = 0;

    // The address of one of the maker's web pages ("" is the home page,
    // "ravoder/help/" a help page).
    virtual std::string WebPageUrl(const std::string& page) = 0;
    // A user-initiated check for a newer version; done runs on the main thread.
    virtual void CheckForUpdates(UpdateCheckCallback done) = 0;

    // Camera tab
    // The "LastAudioID" of a camera without a microphone.
    static constexpr const char* kNoAudioID = CaptureDeviceCatalog::kNoAudioID;
    // A catalogue's device as the lists show it.
    static Device ToDevice(const CaptureDevice& device) {
        return {device.uniqueID, device.localizedName, device.videoAvailable(),
                device.audioAvailable(), device.widescreenAvailable()};
    }
    static std::optional<Device> ToDevice(const std::optional<CaptureDevice>& device) {
        return device ? std::optional<Device>(ToDevice(*device)) : std::nullopt;
    }
    static std::vector<Device> ToDevices(const std::vector<CaptureDevice>& devices) {
        std::vector<Device> result;
        result.reserve(devices.size());
        for (const CaptureDevice& device : devices) result.push_back(ToDevice(device));
        return result;
    }
    // The device a stored ID names, else the default one; for audio, none
    // for kNoAudioID.
    virtual std::optional<Device> VideoDeviceOrDefault(const std::string& uniqueID) = 0;
    virtual std::optional<Device> AudioDeviceOrDefault(const std::string& uniqueID) = 0;
    // Device plug and unplug: a descriptor that becomes readable when devices
    // may have come or gone (-1: nothing tells). Then DeliverDeviceChanges
    // hands each change to the subscribers of
    // kCaptureDeviceWasConnectedNotification and
    // kCaptureDeviceWasDisconnectedNotification (keys kCaptureDeviceUniqueIDKey,
    // kCaptureDeviceVideoAvailableKey, kCaptureDeviceAudioAvailableKey).
    virtual int DeviceChangeDescriptor() = 0;
    virtual void DeliverDeviceChanges() = 0;

    // Detection tab
    // The camera's events folder ("MotionEventsFolder" and the camera hash),
    // created when missing.
    virtual std::string EventsFolderPath(int index) = 0;
    // Why events cannot be written into folder; empty when they can.
    virtual std::string EventsFolderProblem(const std::string& folder) = 0;
};

}  // namespace vyra
