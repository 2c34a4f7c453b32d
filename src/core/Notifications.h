// The notification vocabulary of the core: names, user-info keys and the
// builders of each notification (none has a sender). Builders and readers
// are pure; posting goes through CameraStatusBridge or the main queue.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/NotificationCenter.h"

namespace vyra {

inline constexpr char kCameraSettingsUpdatedNotification[] = "kCameraSettingsUpdatedNotification";
inline constexpr char kReceivedPongNotification[] = "kReceivedPongNotification";
inline constexpr char kProbedUrlUpdatedNotification[] = "kProbedUrlUpdatedNotification";
inline constexpr char kReceivedVideoFrameNotification[] = "kReceivedVideoFrameNotification";
inline constexpr char kReceivedNetworkCameraErrorNotification[] =
    "kReceivedNetworkCameraErrorNotification";
inline constexpr char kPublicProxyStatusNotification[] = "kPublicProxyStatusNotification";
inline constexpr char kAutoConfigRouterCompleteNotification[] =
    "kAutoConfigRouterCompleteNotification";
inline constexpr char kMotionDetectedNotification[] = "kMotionDetectedNotification";
inline constexpr char kSoundDetectedNotification[] = "kSoundDetectedNotification";
inline constexpr char kDetectionSettingsUpdatedNotification[] =
    "kDetectionSettingsUpdatedNotification";
inline constexpr char kPTZNotification[] = "kPTZNotification";
inline constexpr char CloudUploadErrorNotification[] = "CloudUploadErrorNotification";

inline constexpr char kCameraIndexKey[] = "kCameraIndexKey";
inline constexpr char kMotionDetectedKey[] = "kMotionDetectedKey";
inline constexpr char kSoundDetectedKey[] = "kSoundDetectedKey";
inline constexpr char kPTZKey[] = "kPTZKey";
inline constexpr char CloudUploadErrorCameraIndexKey[] = "CameraIndex";

// Builders, one per notification kind.
Notification CameraSettingsUpdatedNotification();
Notification ReceivedPongNotification();
Notification ProbedUrlUpdatedNotification(int cameraIndex);
Notification ReceivedVideoFrameNotification(int cameraIndex);
Notification ReceivedNetworkCameraErrorNotification(int cameraIndex);
Notification PublicProxyStatusNotification();
Notification AutoConfigRouterCompleteNotification();
Notification MotionDetectedNotification(bool detected);
Notification SoundDetectedNotification(bool detected);
Notification DetectionSettingsUpdatedNotification(int cameraIndex);
// The direction for one camera: only that camera acts on it.
Notification PTZNotification(int cameraIndex, int direction);
Notification CloudUploadErrorNotificationFor(int cameraIndex);

// Readers of a received notification; nullopt when the key is missing.
std::optional<int> NotificationCameraIndex(const Notification& notification);
std::optional<bool> NotificationMotionDetected(const Notification& notification);
std::optional<bool> NotificationSoundDetected(const Notification& notification);
std::optional<int> NotificationPTZDirection(const Notification& notification);

}  // namespace vyra
