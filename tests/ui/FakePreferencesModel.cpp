/*
 * Changes to cameras take effect in the vector at once, but the notifications about them wait in
 * m_pending, so a test sees the new state first and the observers' reaction after DeliverPending.
 * Subscriptions live in a shared table that the returned tokens refer to weakly. Device queries
 * are answered from a fixed catalogue, and plug changes pass from its monitor through
 * DeliverDeviceChanges into the same queue.
 */
#include "FakePreferencesModel.h"

#include <algorithm>

namespace vyra::test {

// Held by shared_ptr so that a token can tell whether the table still exists. Ids only grow, and
// the map is ordered by id, so callbacks run in the order they subscribed.
struct FakePreferencesModel::Subscribers {
    uint64_t nextId = 1;
    std::map<uint64_t, std::pair<std::string, NotificationCallback>> byId;
};

FakePreferencesModel::FakePreferencesModel(int count)
    : m_subscribers(std::make_shared<Subscribers>()) {
    // Creates the catalogue and its monitor, empty of devices, because the device methods
    // dereference both pointers without a check.
    SetDevices({});
    // The options as the settings read with nothing stored.
    options.publicProxyAutoConfigRouter = true;
    options.publicProxyPort = 13000;
    options.portRangeStart = 13000;
    options.portRangeEnd = 13100;
    for (int index = 0; index < count; ++index) {
        CameraSettings camera;
        camera.login = "viewer@example.com";
        camera.password = "secret";
        camera.description = "Camera " + std::to_string(index);
        cameras.push_back(camera);
    }
}

void FakePreferencesModel::Post(Notification notification) {
    m_pending.push_back(std::move(notification));
}

void FakePreferencesModel::DeliverPending() {
    // The queue is tested again after each round, so notifications posted by a callback go out in
    // the same call. Callbacks that keep posting would keep it running.
    while (!m_pending.empty()) {
        // Copied out before the erase, since the element is destroyed there and callbacks may grow
        // the vector.
        const Notification notification = m_pending.front();
        m_pending.erase(m_pending.begin());
        // A copy: callbacks may subscribe or unsubscribe.
        const auto subscribers = m_subscribers->byId;
        for (const auto& [id, entry] : subscribers) {
            // The second condition skips a subscriber that an earlier callback of this round
            // removed. One added during the round is not in the copy and first hears the next
            // notification.
            if (entry.first == notification.name && m_subscribers->byId.count(id) != 0)
                entry.second(notification);
        }
    }
}

size_t FakePreferencesModel::SubscriberCount(const std::string& name) const {
    return static_cast<size_t>(
        std::count_if(m_subscribers->byId.begin(), m_subscribers->byId.end(),
                      [&name](const auto& entry) { return entry.second.first == name; }));
}

std::vector<std::string> FakePreferencesModel::CallsAmong(
    const std::vector<std::string>& names) const {
    std::vector<std::string> result;
    // Names must match whole entries, so a save is found as "SaveCamera " plus its tag. Repeated
    // calls stay in the result.
    for (const std::string& call : calls) {
        if (std::find(names.begin(), names.end(), call) != names.end())
            result.push_back(call);
    }
    return result;
}

// Reports success at once, whatever the time limit.
bool FakePreferencesModel::StopSourcesForQuit(std::chrono::milliseconds) {
    calls.push_back("StopSourcesForQuit");
    return true;
}

bool FakePreferencesModel::StartAllowed() {
    return std::all_of(cameras.begin(), cameras.end(),
                       [](const CameraSettings& camera) { return camera.IsValid(); });
}

bool FakePreferencesModel::AllCameraLoginsAndPasswordsSet() {
    return std::all_of(cameras.begin(), cameras.end(), [](const CameraSettings& camera) {
        return !camera.login.empty() && !camera.password.empty();
    });
}

CameraSettings FakePreferencesModel::ReadCamera(int index) {
    // An index out of range yields default settings, not an error.
    if (index < 0 || index >= CameraCount())
        return CameraSettings();
    return cameras[static_cast<size_t>(index)];
}

bool FakePreferencesModel::SaveCamera(int index, const CameraSettings& settings,
                                      const std::string& callerTag) {
    // An index equal to the count is allowed and appends a camera. Anything beyond is refused
    // before it is recorded, so calls and saves hold accepted saves only.
    if (index < 0 || index > CameraCount())
        return false;
    calls.push_back("SaveCamera " + callerTag);
    saves.emplace_back(index, callerTag);
    if (index == CameraCount())
        cameras.push_back(settings);
    else
        cameras[static_cast<size_t>(index)] = settings;
    Post(CameraSettingsUpdatedNotification());
    return true;
}

std::optional<int> FakePreferencesModel::AddCamera() {
    if (CameraCount() >= kMaxCameras)
        return std::nullopt;
    // The new camera copies the last one, so there must be at least one. The old count becomes its
    // number: with two cameras the third is "Camera 2", at index 2.
    CameraSettings added = cameras.back();
    added.description = "Camera " + std::to_string(cameras.size());
    cameras.push_back(added);
    Post(CameraSettingsUpdatedNotification());
    return CameraCount() - 1;
}

bool FakePreferencesModel::RemoveCamera(int index) {
    // The last remaining camera cannot be removed. Otherwise the later cameras move down by one
    // index.
    if (CameraCount() <= 1 || index < 0 || index >= CameraCount())
        return false;
    cameras.erase(cameras.begin() + index);
    Post(CameraSettingsUpdatedNotification());
    return true;
}

void FakePreferencesModel::SaveAppOptions(const AppOptions& saved) {
    calls.push_back("SaveAppOptions");
    options = saved;
}

ObserverToken FakePreferencesModel::Subscribe(const std::string& name,
                                              NotificationCallback callback) {
    const uint64_t id = m_subscribers->nextId++;
    m_subscribers->byId[id] = {name, std::move(callback)};
    // The token's function holds the table weakly, so a token released after the model is gone
    // does nothing, and a token does not keep the table alive.
    std::weak_ptr<Subscribers> weak = m_subscribers;
    return ObserverToken([weak, id] {
        if (auto subscribers = weak.lock())
            subscribers->byId.erase(id);
    });
}

std::optional<PreferencesModel::PreviewImage> FakePreferencesModel::Preview(int index) {
    const auto found = previews.find(index);
    if (found == previews.end())
        return std::nullopt;
    return found->second;
}

// Camera tab

void FakePreferencesModel::SetDevices(std::vector<CaptureDevice> devices,
                                      std::vector<std::string> defaultIDs) {
    // The monitor was built on the old catalogue, so it has to go before that catalogue is
    // replaced.
    m_deviceMonitor.reset();
    m_catalog =
        std::make_unique<FixedCaptureDeviceCatalog>(std::move(devices), std::move(defaultIDs));
    m_deviceMonitor = std::make_unique<CaptureDeviceMonitor>(*m_catalog);
}

std::vector<PreferencesModel::Device> FakePreferencesModel::VideoDevices() {
    return ToDevices(m_catalog->videoDevices());
}

std::vector<PreferencesModel::Device> FakePreferencesModel::AudioDevices() {
    return ToDevices(m_catalog->audioDevices());
}

std::optional<PreferencesModel::Device> FakePreferencesModel::VideoDeviceOrDefault(
    const std::string& uniqueID) {
    return ToDevice(m_catalog->videoCaptureDeviceWithUniqueIDOrDefault(uniqueID));
}

std::optional<PreferencesModel::Device> FakePreferencesModel::AudioDeviceOrDefault(
    const std::string& uniqueID) {
    return ToDevice(m_catalog->audioCaptureDeviceWithUniqueIDOrDefault(uniqueID));
}

void FakePreferencesModel::DeliverDeviceChanges() {
    calls.push_back("DeliverDeviceChanges");
    // The changes are merely queued here; observers hear of them at the next DeliverPending.
    for (const CaptureDeviceMonitor::Change& change : m_deviceMonitor->TakeChanges())
        Post(CaptureDeviceMonitor::ChangeNotification(change));
}

// Detection tab

std::string FakePreferencesModel::EventsFolderPath(int index) {
    return ReadCamera(index).motionEventsFolder + "/" + ReadCamera(index).CameraHash();
}

std::string FakePreferencesModel::EventsFolderProblem(const std::string& folder) {
    const auto found = folderProblems.find(folder);
    // An empty string means that no problem is known for the folder.
    return found == folderProblems.end() ? std::string() : found->second;
}

// Schedule tab

void FakePreferencesModel::SaveAsViewer(int index, const CameraSettings& settings) {
    // SaveCamera queues its own notification first, so observers get the general camera update
    // before the detection one.
    SaveCamera(index, settings, "MacConnection::DataReceived()");
    Post(DetectionSettingsUpdatedNotification(index));
}

// Cloud tab

std::string FakePreferencesModel::CloudUploadError(int index) {
    const auto found = cloudUploadErrors.find(index);
    return found == cloudUploadErrors.end() ? std::string() : found->second;
}

void FakePreferencesModel::SetCloudUploadError(int index, const std::string& text) {
    // A camera without an entry counts as having an empty text, so setting "" on it queues
    // nothing.
    if (CloudUploadError(index) == text)
        return;
    cloudUploadErrors[index] = text;
    Post(CloudUploadErrorNotificationFor(index));
}

}  // namespace vyra::test
