// A preferences model held in memory for the window's tests: cameras and
// options are plain values, every call that matters is recorded by name in
// order, and notifications wait in a queue until the test delivers them,
// as the main queue would.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/PreferencesModel.h"
#include "capture/FixedCaptureDeviceCatalog.h"

namespace vyra::test {

class FakePreferencesModel final : public PreferencesModel {
public:
    // count cameras, each with a login, a password and "Camera <n>".
    explicit FakePreferencesModel(int count = 1);

    // Calls in the order they came (ClearFrames, StartSources, ...).
    std::vector<std::string> calls;
    std::vector<CameraSettings> cameras;
    AppOptions options;
    int selectedCamera = 0;
    std::vector<std::string> helpTabs;
    std::vector<int> selectedTabs;
    UpdateCheckResult updateResult;

    // Queues a notification; DeliverPending hands every queued one to the
    // subscribers (also those queued meanwhile).
    void Post(Notification notification);
    void DeliverPending();
    size_t SubscriberCount(const std::string& name) const;
    // The names in calls that are one of names, in order.
    std::vector<std::string> CallsAmong(const std::vector<std::string>& names) const;

    void StartAnalyticsSession() override { calls.push_back("StartAnalyticsSession"); }
    void CheckIPVersionAvailability() override { calls.push_back("CheckIPVersionAvailability"); }
    void ResetMediaState() override { calls.push_back("ResetMediaState"); }
    void ClearFrames() override { calls.push_back("ClearFrames"); }
    void PrepareStart() override { calls.push_back("PrepareStart"); }
    void StartSources() override { calls.push_back("StartSources"); }
    void StopSources() override { calls.push_back("StopSources"); }
    bool StopSourcesForQuit(std::chrono::milliseconds) override;
    void FlushForExit() override { calls.push_back("FlushForExit"); }
    bool StartAllowed() override;
    bool AllCameraLoginsAndPasswordsSet() override;
    void LogStartAnalytics() override { calls.push_back("LogStartAnalytics"); }
    void LogSelectedTab(int tab) override { selectedTabs.push_back(tab); }
    void LogSelectedHelp(const std::string& tab) override { helpTabs.push_back(tab); }

    int CameraCount() override { return static_cast<int>(cameras.size()); }
    CameraSettings ReadCamera(int index) override;
    bool SaveCamera(int index, const CameraSettings& settings,
                    const std::string& callerTag) override;
    std::optional<int> AddCamera() override;
    bool RemoveCamera(int index) override;
    void SetSettingsChanged(int index) override {
        calls.push_back("SetSettingsChanged");
        settingsChanged.push_back(index);
    }

    AppOptions ReadAppOptions() override { return options; }
    void SaveAppOptions(const AppOptions& saved) override;

    int SelectedCamera() override { return selectedCamera; }
    void SetSelectedCamera(int index) override { selectedCamera = index; }
    void ClearRouterAndProxyStatus() override { calls.push_back("ClearRouterAndProxyStatus"); }
    std::string RouterStatus() override { return routerStatus; }
    std::string PublicProxyStatus() override { return publicProxyStatus; }
    std::string NetworkCameraError(int index) override { return networkCameraErrors[index]; }
    std::string CloudUploadError(int index) override;
    std::optional<PreviewImage> Preview(int index) override;
    std::vector<Device> VideoDevices() override;
    std::vector<Device> AudioDevices() override;

    ObserverToken Subscribe(const std::string& name, NotificationCallback callback) override;

    std::string WebPageUrl(const std::string& page) override {
        return "https://web.example/" + page;
    }
    void CheckForUpdates(UpdateCheckCallback done) override { done(updateResult); }

    // Camera tab
    // The devices present (replacing the catalogue; the plug monitor starts
    // from them). Plug and unplug through catalog().Connect / Disconnect,
    // then DeliverDeviceChanges and DeliverPending.
    void SetDevices(std::vector<CaptureDevice> devices, std::vector<std::string> defaultIDs = {});
    FixedCaptureDeviceCatalog& catalog() { return *m_catalog; }
    std::optional<Device> VideoDeviceOrDefault(const std::string& uniqueID) override;
    std::optional<Device> AudioDeviceOrDefault(const std::string& uniqueID) override;
    int DeviceChangeDescriptor() override { return m_deviceMonitor->Descriptor(); }
    void DeliverDeviceChanges() override;
    // Every save as camera index and caller tag, in order.
    std::vector<std::pair<int, std::string>> saves;
    std::vector<int> settingsChanged;
    std::map<int, std::string> networkCameraErrors;
    std::map<int, PreviewImage> previews;

    // Detection tab
    std::string EventsFolderPath(int index) override;
    std::string EventsFolderProblem(const std::string& folder) override;
    // Folders that cannot be written, with the reason.
    std::map<std::string, std::string> folderProblems;

    // Schedule tab
    // A viewer's settings change as its session saves it: the viewer's
    // caller tag, then the detection-settings notification for the camera.
    void SaveAsViewer(int index, const CameraSettings& settings);

    // Advanced tab
    std::string routerStatus;
    std::string publicProxyStatus;

    // Cloud tab
    // The upload error text by camera; SetCloudUploadError queues the
    // notification when the text changes, as the status bridge does.
    std::map<int, std::string> cloudUploadErrors;
    void SetCloudUploadError(int index, const std::string& text);

private:
    struct Subscribers;
    std::shared_ptr<Subscribers> m_subscribers;
    std::vector<Notification> m_pending;
    // Camera tab
    std::unique_ptr<FixedCaptureDeviceCatalog> m_catalog;
    std::unique_ptr<CaptureDeviceMonitor> m_deviceMonitor;
};

}  // namespace vyra::test
