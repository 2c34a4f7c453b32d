/*
 * Keeps two error texts per camera in memory behind one recursive lock and turns state changes
 * into notifications. A text setter checks the index, writes under the lock, releases it, then
 * passes PostOnMain a small closure that builds the notification later. Switching alerts off takes
 * another path: a CameraSettings record is loaded, changed and saved whole, without this lock. The
 * texts are not persisted, so they start empty in each run.
 */
#include "core/CameraStatusBridge.h"

#include <array>

#include "core/CameraSettings.h"
#include "core/Notifications.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

namespace vyra::CameraStatusBridge {
namespace {

struct CameraTexts {
    std::string networkCameraError;
    std::string cloudUploadError;
};

// Never destroyed: network threads of a run that is ending may still take it at exit.
std::recursive_mutex& TheLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// Guarded by TheLock().
std::array<CameraTexts, kCameraCount>& Texts() {
    static auto* texts = new std::array<CameraTexts, kCameraCount>;
    return *texts;
}

// Accepts 0 to 15. With -1 or 16 the setters do nothing and the getters return an empty string, so
// the fixed array is not indexed out of bounds.
bool IsCameraIndex(int cameraIndex) {
    return cameraIndex >= 0 && cameraIndex < kCameraCount;
}

// The notification is built on the main thread; only the argument travels.
template <typename Builder>
void PostOnMain(Builder build) {
    // The builder is captured by value because the closure may run after the caller has returned.
    MainQueue::Shared().Post([build] { NotificationCenter::Default().Post(build()); });
}

}  // namespace

void CreateLock() {
    TheLock();
}

std::recursive_mutex& Mutex() {
    return TheLock();
}

// Each call needs its own Unlock on the same thread. A holder can still call the text functions,
// which lock again.
void Lock() {
    TheLock().lock();
}

void Unlock() {
    TheLock().unlock();
}

void SetNetworkCameraError(int cameraIndex, const std::string& text) {
    if (!IsCameraIndex(cameraIndex))
        return;
    {
        std::lock_guard lock(TheLock());
        Texts()[cameraIndex].networkCameraError = text;
    }
    PostOnMain([cameraIndex] { return ReceivedNetworkCameraErrorNotification(cameraIndex); });
}

std::string NetworkCameraError(int cameraIndex) {
    if (!IsCameraIndex(cameraIndex))
        return {};
    std::lock_guard lock(TheLock());
    // The returned copy is made before the guard releases the lock.
    return Texts()[cameraIndex].networkCameraError;
}

void SetCloudUploadError(int cameraIndex, const std::string& text) {
    if (!IsCameraIndex(cameraIndex))
        return;
    {
        std::lock_guard lock(TheLock());
        std::string& stored = Texts()[cameraIndex].cloudUploadError;
        // Setting the same text twice notifies once; the guard unlocks on this early return too.
        if (stored == text)
            return;
        stored = text;
    }
    PostOnMain([cameraIndex] { return CloudUploadErrorNotificationFor(cameraIndex); });
}

std::string CloudUploadError(int cameraIndex) {
    if (!IsCameraIndex(cameraIndex))
        return {};
    std::lock_guard lock(TheLock());
    return Texts()[cameraIndex].cloudUploadError;
}

void DisableNotify(int cameraIndex, int kind) {
    if (!IsCameraIndex(cameraIndex))
        return;
    // Save replaces the whole stored record, so the current values are loaded first to keep the
    // other fields.
    CameraSettings settings(cameraIndex);
    if (kind == kDisableSound) {
        settings.notifyOnSound = false;
    } else if (kind == kDisableMotion) {
        settings.notifyOnMotion = false;
    }
    settings.Save(cameraIndex, "Caller Not Set");
    // Posted after Save, so a listener that reloads the settings finds the saved flag.
    PostDetectionSettingsUpdated(cameraIndex);
}

void PostDetectionSettingsUpdated(int cameraIndex) {
    PostOnMain([cameraIndex] { return DetectionSettingsUpdatedNotification(cameraIndex); });
}

void PostProbedUrlUpdated(int cameraIndex) {
    PostOnMain([cameraIndex] { return ProbedUrlUpdatedNotification(cameraIndex); });
}

void PostMotionDetected(bool detected) {
    PostOnMain([detected] { return MotionDetectedNotification(detected); });
}

void PostSoundDetected(bool detected) {
    PostOnMain([detected] { return SoundDetectedNotification(detected); });
}

void PostPong() {
    PostOnMain([] { return ReceivedPongNotification(); });
}

void PostAutoConfigRouterComplete() {
    PostOnMain([] { return AutoConfigRouterCompleteNotification(); });
}

void PostPublicProxyStatus() {
    PostOnMain([] { return PublicProxyStatusNotification(); });
}

void PostPTZ(int cameraIndex, int direction) {
    PostOnMain([cameraIndex, direction] { return PTZNotification(cameraIndex, direction); });
}

}  // namespace vyra::CameraStatusBridge
