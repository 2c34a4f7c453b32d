/*
 * Backs the preferences window with the running system: many calls go straight to process-wide
 * stores (camera settings, app settings, live camera state, frames), the others to the objects
 * given to the constructor. Settings and live state are not cached here, so a read asks the stores
 * each time. A start takes two steps in order: PrepareStart waits for the previous network threads
 * and resets their records, then StartSources launches the new run. On quitting,
 * StopSourcesForQuit ends the sources within a time bound and FlushForExit writes out what is
 * queued.
 */
#include "app/SystemPreferencesModel.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "app/Application.h"
#include "app/SoftwareUpdater.h"
#include "app/VyraSourceManager.h"
#include "capture/CaptureDeviceCatalog.h"
#include "capture/CaptureDeviceMonitor.h"
#include "core/AppSettings.h"
#include "core/FileAnalyticsSink.h"
#include "core/IPUtil.h"
#include "core/PXAnalytics.h"
#include "core/ServiceConfig.h"
#include "core/SettingsStore.h"
#include "events/EventFiles.h"
#include "media/AudioController.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "media/JpegCodec.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

namespace vyra {
namespace {

// The reachability status handed to the IP-version report, which does not
// use it: nothing watches reachability.
constexpr int kReachabilityNotReachable = 0;

// How often a bounded quit looks at the network threads.
constexpr std::chrono::milliseconds kQuitPollInterval{10};

}  // namespace

// The sink and the checker may be empty: without a sink StartAnalyticsSession creates a file sink,
// and without a checker CheckForUpdates answers with a failure.
SystemPreferencesModel::SystemPreferencesModel(VyraSourceManager& manager,
                                               NotificationCenter& center,
                                               const CaptureDeviceCatalog& catalog,
                                               std::shared_ptr<AnalyticsSink> analyticsSink,
                                               UpdateChecker checker)
    : m_manager(manager),
      m_center(center),
      m_catalog(catalog),
      m_analyticsSink(std::move(analyticsSink)),
      m_checker(std::move(checker)),
      m_deviceMonitor(std::make_unique<CaptureDeviceMonitor>(catalog)) {}

SystemPreferencesModel::~SystemPreferencesModel() = default;

std::unique_ptr<SystemPreferencesModel> SystemPreferencesModel::Create(Application& application) {
    // The checker shares ownership of the updater, so the updater lives as long as the model keeps
    // that checker. Its destructor cancels a running check through the application's HTTP client,
    // so the model must be destroyed before the application.
    auto updater = std::make_shared<SoftwareUpdater>(application.Http());
    UpdateChecker checker = [updater](UpdateCheckCallback done) {
        updater->Check([done = std::move(done)](SoftwareUpdater::Result result) {
            using Kind = SoftwareUpdater::Result::Kind;
            UpdateCheckResult answer;
            // Whatever is not one of the two successful kinds maps to Failed, so a kind added
            // later shows as a failure until it is mapped here.
            answer.status = result.kind == Kind::kUpToDate ? UpdateCheckResult::Status::UpToDate
                            : result.kind == Kind::kUpdateAvailable
                                ? UpdateCheckResult::Status::Available
                                : UpdateCheckResult::Status::Failed;
            // The three texts are moved across whatever the status is; Evaluate leaves those that
            // do not apply empty.
            answer.version = std::move(result.version);
            answer.downloadUrl = std::move(result.downloadUrl);
            answer.error = std::move(result.error);
            done(answer);
        });
    };
    return std::make_unique<SystemPreferencesModel>(application.Sources(),
                                                    NotificationCenter::Default(),
                                                    application.Catalog(), nullptr,
                                                    std::move(checker));
}

void SystemPreferencesModel::StartAnalyticsSession() {
    // A file sink is made only when none was passed in, and a second call reuses the first one.
    // m_fileSink keeps the concrete type so that FlushForExit can flush it; with a sink supplied
    // by the caller it stays null.
    if (!m_analyticsSink) {
        m_fileSink = std::make_shared<FileAnalyticsSink>();
        m_analyticsSink = m_fileSink;
    }
    PXAnalytics::startSession(m_analyticsSink);
}

void SystemPreferencesModel::CheckIPVersionAvailability() {
    IPUtil::checkIPVersionAvailabilityWithReachabilityNetworkStatus(kReachabilityNotReachable);
}

void SystemPreferencesModel::ResetMediaState() {
    FrameHub::CreateLocks();
    AudioController::Reset();
}

void SystemPreferencesModel::ClearFrames() {
    FrameHub::ClearAll();
}

void SystemPreferencesModel::PrepareStart() {
    // The records are reset only once no network thread of the last run uses them.
    m_manager.WaitForStoppedNetworkThreads();
    CameraStatusTable::ResetAll();
}

void SystemPreferencesModel::StartSources() {
    m_manager.Start();
}

void SystemPreferencesModel::StopSources() {
    m_manager.Stop();
}

bool SystemPreferencesModel::StopSourcesForQuit(std::chrono::milliseconds bound) {
    m_manager.Stop();
    // The steady clock keeps the bound correct when the wall clock is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The finished test comes before the deadline test, so a bound of zero still succeeds when the
    // threads are already done. With a bound of 25 ms and threads that keep running, the looks
    // fall at about 0, 10, 20 and 30 ms and the last one returns false, so the bound can be
    // overrun by about one poll interval.
    while (!m_manager.StoppedNetworkThreadsFinished()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kQuitPollInterval);
    }
    // Reached only once the threads have reported themselves finished. The timeout path leaves
    // this call out, because there it would wait for threads that still run.
    m_manager.WaitForStoppedNetworkThreads();
    return true;
}

void SystemPreferencesModel::FlushForExit() {
    // Settings are flushed in every case, the analytics only if StartAnalyticsSession created the
    // file sink.
    FlushSettings();
    if (m_fileSink)
        m_fileSink->Flush();
}

bool SystemPreferencesModel::StartAllowed() {
    return CameraSettings::AllCamerasValid();
}

bool SystemPreferencesModel::AllCameraLoginsAndPasswordsSet() {
    // The loop stops at the first camera lacking either value; with no cameras it does not run and
    // the answer is true.
    const int count = CameraSettings::NumCameras();
    for (int index = 0; index < count; ++index) {
        const CameraSettings settings(index);
        if (settings.login.empty() || settings.password.empty())
            return false;
    }
    return true;
}

void SystemPreferencesModel::LogStartAnalytics() {
    const int usbCameras = CameraSettings::NumUSBCameras();
    const int networkCameras = CameraSettings::NumNetworkCameras();
    PXAnalytics::logCameraCountsWithUsbCameraCount(usbCameras, networkCameras);
    PXAnalytics::logAdvancedSettingsWithAutoStart(
        AppSettings::GetAutoStart(), AppSettings::GetPublicProxyEnabled(),
        AppSettings::GetPublicProxyAutoConfigRouter(), AppSettings::GetAutoConfigRouter(),
        AppSettings::GetPortRangeSet(), AppSettings::GetDisableLANOnlyConnectivity());
    // The upper limit is the sum of the two counts, so the loop reaches every camera only while
    // each one counts as either USB or network. A new kind of camera would need its count added
    // here.
    for (int index = 0; index < usbCameras + networkCameras; ++index) {
        const CameraSettings s(index);
        PXAnalytics::logCameraCaptureSettingsWithUsbCamera(s.type == 0, s.lastVideoIsWidescreen,
                                                           s.mjpegType == 0, s.highRes);
        // The zone grid size is reported as two values, whether it is positive and its magnitude:
        // 8 goes out as true and 8, -8 as false and 8.
        PXAnalytics::logCameraDetectionSettingsWithEventsFolderLimit(
            s.motionEventsFolderLimit, s.detectMotion, s.notifyOnMotion,
            s.motionNotificationThreshold, s.sendAppleWatchAlerts, s.recordOnMotion,
            s.motionRecordingThreshold, s.motionDetectionZoneGridSize > 0,
            std::abs(s.motionDetectionZoneGridSize), s.detectSound, s.notifyOnSound,
            s.soundNotificationThreshold, s.recordOnSound, s.soundRecordingThreshold);
        PXAnalytics::logCameraScheduleItemCount(static_cast<int>(s.scheduleItems.size()));
        // Of the cloud credentials only the fact that both are present is reported; the email and
        // password themselves stay out of the analytics.
        PXAnalytics::logCameraCloudSettingsWithEnableCouldEventUploads(
            s.cloudUploadEnabled, !s.cloudEmail.empty() && !s.cloudPassword.empty(),
            s.uploadCloudVideos, s.uploadCloudImages, s.removeCloudImages);
    }
}

void SystemPreferencesModel::LogSelectedTab(int tab) {
    PXAnalytics::logSelectedTab(tab);
}

void SystemPreferencesModel::LogSelectedHelp(const std::string& tab) {
    PXAnalytics::logSelectedHelpWithTab(tab);
}

int SystemPreferencesModel::CameraCount() {
    return CameraSettings::NumCameras();
}

CameraSettings SystemPreferencesModel::ReadCamera(int index) {
    // The caller gets an object of its own; edits to it reach the store through SaveCamera.
    return CameraSettings(index);
}

bool SystemPreferencesModel::SaveCamera(int index, const CameraSettings& settings,
                                        const std::string& callerTag) {
    return settings.Save(index, callerTag);
}

std::optional<int> SystemPreferencesModel::AddCamera() {
    // The limit is tested before anything is added, so at kMaxCameras the existing cameras stay as
    // they are.
    if (CameraSettings::NumCameras() >= kMaxCameras)
        return std::nullopt;
    return CameraSettings::AddCamera();
}

bool SystemPreferencesModel::RemoveCamera(int index) {
    // With one camera left the request is refused before the index is even looked at.
    if (CameraSettings::NumCameras() <= 1)
        return false;
    return CameraSettings::RemoveCamera(index);
}

void SystemPreferencesModel::SetSettingsChanged(int index) {
    CameraStatusTable::SetSettingsChanged(index);
}

PreferencesModel::AppOptions SystemPreferencesModel::ReadAppOptions() {
    AppOptions options;
    options.autoStart = AppSettings::GetAutoStart();
    options.skipMenuBarNotice = AppSettings::GetSkipMenuBarNotice();
    options.publicProxyEnabled = AppSettings::GetPublicProxyEnabled();
    options.publicProxyAutoConfigRouter = AppSettings::GetPublicProxyAutoConfigRouter();
    options.publicProxyPort = AppSettings::GetPublicProxyPort();
    options.autoConfigRouter = AppSettings::GetAutoConfigRouter();
    options.portRangeSet = AppSettings::GetPortRangeSet();
    options.portRangeStart = AppSettings::GetPortRangeStart();
    options.portRangeEnd = AppSettings::GetPortRangeEnd();
    options.disableLANOnlyConnectivity = AppSettings::GetDisableLANOnlyConnectivity();
    return options;
}

void SystemPreferencesModel::SaveAppOptions(const AppOptions& options) {
    // The comparison is with the store as it is now, not with what the window once loaded, so an
    // option that already has the wanted value causes no write. A new option needs its line both
    // here and in ReadAppOptions, or it is not saved.
    const AppOptions stored = ReadAppOptions();
    if (options.autoStart != stored.autoStart)
        AppSettings::SetAutoStart(options.autoStart);
    if (options.skipMenuBarNotice != stored.skipMenuBarNotice)
        AppSettings::SetSkipMenuBarNotice(options.skipMenuBarNotice);
    if (options.publicProxyEnabled != stored.publicProxyEnabled)
        AppSettings::SetPublicProxyEnabled(options.publicProxyEnabled);
    if (options.publicProxyAutoConfigRouter != stored.publicProxyAutoConfigRouter)
        AppSettings::SetPublicProxyAutoConfigRouter(options.publicProxyAutoConfigRouter);
    if (options.publicProxyPort != stored.publicProxyPort)
        AppSettings::SetPublicProxyPort(options.publicProxyPort);
    if (options.autoConfigRouter != stored.autoConfigRouter)
        AppSettings::SetAutoConfigRouter(options.autoConfigRouter);
    if (options.portRangeSet != stored.portRangeSet)
        AppSettings::SetPortRangeSet(options.portRangeSet);
    // Both ends of the range go out in one call, so a change to either stores the pair: moving
    // only the end from 9000 to 9100 writes the unchanged start again too.
    if (options.portRangeStart != stored.portRangeStart ||
        options.portRangeEnd != stored.portRangeEnd)
        AppSettings::SetPortRange(options.portRangeStart, options.portRangeEnd);
    if (options.disableLANOnlyConnectivity != stored.disableLANOnlyConnectivity)
        AppSettings::SetDisableLANOnlyConnectivity(options.disableLANOnlyConnectivity);
}

int SystemPreferencesModel::SelectedCamera() {
    return CameraStatusTable::GetSelectedCamera();
}

void SystemPreferencesModel::SetSelectedCamera(int index) {
    CameraStatusTable::SetSelectedCamera(index);
}

void SystemPreferencesModel::ClearRouterAndProxyStatus() {
    CameraStatusTable::SetRouterStatus("");
    CameraStatusTable::SetPublicProxyStatus("");
}

std::string SystemPreferencesModel::RouterStatus() {
    return CameraStatusTable::GetRouterStatus();
}

std::string SystemPreferencesModel::PublicProxyStatus() {
    return CameraStatusTable::GetPublicProxyStatus();
}

std::string SystemPreferencesModel::NetworkCameraError(int index) {
    return CameraStatusTable::GetNetworkCameraError(index);
}

std::string SystemPreferencesModel::CloudUploadError(int index) {
    return CameraStatusTable::GetCloudUploadError(index);
}

std::optional<PreferencesModel::PreviewImage> SystemPreferencesModel::Preview(int index) {
    const ByteBuffer jpeg = FrameHub::PreviewImage(index);
    if (jpeg.Length() == 0)
        return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(jpeg.Data());
    // The size comes from the JPEG data itself. Data whose size cannot be read counts as no
    // picture, just like an empty buffer, so the caller sees nullopt in both cases.
    const std::optional<JpegSize> size = ReadJpegSize(bytes, jpeg.Length());
    if (!size)
        return std::nullopt;
    PreviewImage image;
    image.format = PreviewImage::Format::Jpeg;
    image.width = size->width;
    image.height = size->height;
    // Copied, because bytes points into jpeg, a local that is gone once this returns.
    image.bytes.assign(bytes, bytes + jpeg.Length());
    return image;
}

std::vector<PreferencesModel::Device> SystemPreferencesModel::VideoDevices() {
    return ToDevices(m_catalog.videoDevices());
}

std::vector<PreferencesModel::Device> SystemPreferencesModel::AudioDevices() {
    return ToDevices(m_catalog.audioDevices());
}

ObserverToken SystemPreferencesModel::Subscribe(const std::string& name,
                                                NotificationCallback callback) {
    // This is the same centre that DeliverDeviceChanges posts to, which is how device changes
    // reach these subscribers.
    return m_center.AddObserver(name, std::move(callback));
}

std::string SystemPreferencesModel::WebPageUrl(const std::string& page) {
    // The page is appended as it stands after one slash, so it should not begin with a slash of
    // its own: "ravoder/help/" gives the path "/ravoder/help/".
    return "https://" + ServiceSetting("VYRA_WEB_HOST") + "/" + page;
}

void SystemPreferencesModel::CheckForUpdates(UpdateCheckCallback done) {
    if (m_checker) {
        m_checker(std::move(done));
        return;
    }
    UpdateCheckResult result;
    result.status = UpdateCheckResult::Status::Failed;
    result.error = "This build cannot check for updates.";
    // Posted instead of called directly, so a caller on the main thread has returned from
    // CheckForUpdates before done runs. Both captures are held by value because this function's
    // locals no longer exist by then.
    MainQueue::Shared().Post([done = std::move(done), result] { done(result); });
}

// Camera tab

std::optional<PreferencesModel::Device> SystemPreferencesModel::VideoDeviceOrDefault(
    const std::string& uniqueID) {
    // The catalogue chooses between the named device and the default; when it has neither,
    // ToDevice passes the empty answer on as nullopt.
    return ToDevice(m_catalog.videoCaptureDeviceWithUniqueIDOrDefault(uniqueID));
}

std::optional<PreferencesModel::Device> SystemPreferencesModel::AudioDeviceOrDefault(
    const std::string& uniqueID) {
    return ToDevice(m_catalog.audioCaptureDeviceWithUniqueIDOrDefault(uniqueID));
}

int SystemPreferencesModel::DeviceChangeDescriptor() {
    return m_deviceMonitor->Descriptor();
}

void SystemPreferencesModel::DeliverDeviceChanges() {
    // Each change is posted as a notification of its own, so two pending changes give two posts.
    for (const CaptureDeviceMonitor::Change& change : m_deviceMonitor->TakeChanges())
        m_center.Post(CaptureDeviceMonitor::ChangeNotification(change));
}

// Detection tab

std::string SystemPreferencesModel::EventsFolderPath(int index) {
    // The namespace must be spelled out: the bare name would find this member function, which
    // would then call itself without end.
    return vyra::EventsFolderPath(index);
}

std::string SystemPreferencesModel::EventsFolderProblem(const std::string& folder) {
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing,
    // so such a path also gets the text below.
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return "It is not a folder.";
    // Only a file actually written there proves it (permissions, a
    // read-only mount, a full disk all show here).
    std::string probe = folder + "/.vyrasource-write-check-XXXXXX";
    // mkstemp replaces the six X characters in place and creates a file that did not exist before,
    // so probe has to be a writable string and no file of the user's is overwritten. The changed
    // name is the one unlinked below.
    const int descriptor = ::mkstemp(probe.data());
    if (descriptor < 0)
        return std::strerror(errno);
    // One byte is really written, because creating an empty file can succeed on a full disk.
    const bool written = ::write(descriptor, "x", 1) == 1;
    // Saved at once, because close and unlink may change errno before the message is built.
    const int writeError = errno;
    ::close(descriptor);
    ::unlink(probe.c_str());
    return written ? std::string() : std::strerror(writeError);
}

}  // namespace vyra
