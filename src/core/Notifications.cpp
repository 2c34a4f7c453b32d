/*
 * Turns typed arguments into named notifications with user-info values, and turns those values
 * back into typed optionals on the receiving side. The small helpers fix how values are stored, so
 * a builder and its reader must agree on both key and value type. Nothing is posted here, and no
 * state is kept.
 */
#include "core/Notifications.h"

namespace vyra {
namespace {

Notification Named(const char* name) {
    Notification notification;
    notification.name = name;
    return notification;
}

Notification WithInt(const char* name, const char* key, int value) {
    Notification notification = Named(name);
    // Integers are stored as 64-bit values, the type IntOf reads back through Int; a value stored
    // with another type would need another reader.
    notification.userInfo[key] = int64_t{value};
    return notification;
}

Notification WithBool(const char* name, const char* key, bool value) {
    Notification notification = Named(name);
    notification.userInfo[key] = value;
    return notification;
}

std::optional<int> IntOf(const Notification& notification, const char* key) {
    const auto value = notification.Int(key);
    if (!value)
        return std::nullopt;
    // The builders here widen from int, so their values come back unchanged; a 64-bit value from
    // elsewhere that does not fit an int would not.
    return static_cast<int>(*value);
}

}  // namespace

Notification CameraSettingsUpdatedNotification() {
    return Named(kCameraSettingsUpdatedNotification);
}
Notification ReceivedPongNotification() {
    return Named(kReceivedPongNotification);
}
Notification ProbedUrlUpdatedNotification(int cameraIndex) {
    return WithInt(kProbedUrlUpdatedNotification, kCameraIndexKey, cameraIndex);
}
Notification ReceivedVideoFrameNotification(int cameraIndex) {
    return WithInt(kReceivedVideoFrameNotification, kCameraIndexKey, cameraIndex);
}
Notification ReceivedNetworkCameraErrorNotification(int cameraIndex) {
    return WithInt(kReceivedNetworkCameraErrorNotification, kCameraIndexKey, cameraIndex);
}
Notification PublicProxyStatusNotification() {
    return Named(kPublicProxyStatusNotification);
}
Notification AutoConfigRouterCompleteNotification() {
    return Named(kAutoConfigRouterCompleteNotification);
}
// Carries no camera index, so NotificationCameraIndex returns nullopt for it, as it does for the
// sound notification.
Notification MotionDetectedNotification(bool detected) {
    return WithBool(kMotionDetectedNotification, kMotionDetectedKey, detected);
}
Notification SoundDetectedNotification(bool detected) {
    return WithBool(kSoundDetectedNotification, kSoundDetectedKey, detected);
}
Notification DetectionSettingsUpdatedNotification(int cameraIndex) {
    return WithInt(kDetectionSettingsUpdatedNotification, kCameraIndexKey, cameraIndex);
}
Notification PTZNotification(int cameraIndex, int direction) {
    // WithInt stores a single key, here the direction; the camera index is added to the same user
    // info afterwards, and a receiver reads the two with separate readers.
    Notification notification = WithInt(kPTZNotification, kPTZKey, direction);
    notification.userInfo[kCameraIndexKey] = int64_t{cameraIndex};
    return notification;
}
Notification CloudUploadErrorNotificationFor(int cameraIndex) {
    // The camera index goes under CloudUploadErrorCameraIndexKey, whose text is "CameraIndex", not
    // under kCameraIndexKey, so NotificationCameraIndex does not find it.
    return WithInt(CloudUploadErrorNotification, CloudUploadErrorCameraIndexKey, cameraIndex);
}

std::optional<int> NotificationCameraIndex(const Notification& notification) {
    return IntOf(notification, kCameraIndexKey);
}
std::optional<bool> NotificationMotionDetected(const Notification& notification) {
    return notification.Bool(kMotionDetectedKey);
}
std::optional<bool> NotificationSoundDetected(const Notification& notification) {
    return notification.Bool(kSoundDetectedKey);
}
std::optional<int> NotificationPTZDirection(const Notification& notification) {
    return IntOf(notification, kPTZKey);
}

}  // namespace vyra
