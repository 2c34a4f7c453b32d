// The preferences window's view of the running system: the interface of
// PreferencesModel over the settings, the live-state table, the frame hub,
// the session orchestrator, the notification centre, the device catalogue
// and the analytics reporter that it is given.
//
// Threads: main thread only, like the interface.
#pragma once

#include <functional>
#include <memory>

#include "app/PreferencesModel.h"

namespace vyra {

class AnalyticsSink;
class Application;
class CaptureDeviceCatalog;
class CaptureDeviceMonitor;
class FileAnalyticsSink;
class NotificationCenter;
class VyraSourceManager;

class SystemPreferencesModel final : public PreferencesModel {
public:
    // Runs a check for updates and calls its argument with the answer.
    using UpdateChecker = std::function<void(UpdateCheckCallback)>;

    // Everything injected must outlive the model. analyticsSink null: the
    // session writes to the analytics file. checker empty: a check answers
    // that this build cannot check.
    SystemPreferencesModel(VyraSourceManager& manager, NotificationCenter& center,
                           const CaptureDeviceCatalog& catalog,
                           std::shared_ptr<AnalyticsSink> analyticsSink = nullptr,
                           UpdateChecker checker = {});
    ~SystemPreferencesModel() override;

    // The model over the application's orchestrator and device catalogue
    // and the default notification centre.
    static std::unique_ptr<SystemPreferencesModel> Create(Application& application);

    void StartAnalyticsSession() override;
    void CheckIPVersionAvailability() override;
    void ResetMediaState() override;

    void ClearFrames() override;
    void PrepareStart() override;
    void StartSources() override;
    void StopSources() override;
    bool StopSourcesForQuit(std::chrono::milliseconds bound) override;
    void FlushForExit() override;
    bool StartAllowed() override;
    bool AllCameraLoginsAndPasswordsSet() override;
    void LogStartAnalytics() override;
    void LogSelectedTab(int tab) override;
    void LogSelectedHelp(const std::string& tab) override;

    int CameraCount() override;
    CameraSettings ReadCamera(int index) override;
    bool SaveCamera(int index, const CameraSettings& settings,
                    const std::string& callerTag) override;
    std::optional<int> AddCamera() override;
    bool RemoveCamera(int index) override;
    void SetSettingsChanged(int index) override;

    AppOptions ReadAppOptions() override;
    void SaveAppOptions(const AppOptions& options) override;

    int SelectedCamera() override;
    void SetSelectedCamera(int index) override;
    void ClearRouterAndProxyStatus() override;
    std::string RouterStatus() override;
    std::string PublicProxyStatus() override;
    std::string NetworkCameraError(int index) override;
    std::string CloudUploadError(int index) override;
    std::optional<PreviewImage> Preview(int index) override;

    std::vector<Device> VideoDevices() override;
    std::vector<Device> AudioDevices() override;

    ObserverToken Subscribe(const std::string& name, NotificationCallback callback) override;

    std::string WebPageUrl(const std::string& page) override;
    void CheckForUpdates(UpdateCheckCallback done) override;

    // Camera tab
    std::optional<Device> VideoDeviceOrDefault(const std::string& uniqueID) override;
    std::optional<Device> AudioDeviceOrDefault(const std::string& uniqueID) override;
    int DeviceChangeDescriptor() override;
    void DeliverDeviceChanges() override;

    // Detection tab
    std::string EventsFolderPath(int index) override;
    std::string EventsFolderProblem(const std::string& folder) override;

private:
    VyraSourceManager& m_manager;
    NotificationCenter& m_center;
    const CaptureDeviceCatalog& m_catalog;
    std::shared_ptr<AnalyticsSink> m_analyticsSink;
    // The sink this model made, flushed at exit.
    std::shared_ptr<FileAnalyticsSink> m_fileSink;
    UpdateChecker m_checker;
    // Camera tab
    std::unique_ptr<CaptureDeviceMonitor> m_deviceMonitor;
};

}  // namespace vyra
