// The core's bridge to the user interface: stores the two user-visible error
// texts of each camera, switches alerts off at a server's request, and posts
// every notification asynchronously on the main queue (callers never wait).
// It owns the live-state lock: one process-wide recursive lock, created on
// first use and never replaced. Thread-safe; lock order is the live-state
// lock before the settings lock.
#pragma once

#include <mutex>
#include <string>

namespace vyra::CameraStatusBridge {

inline constexpr int kCameraCount = 16;
// Kinds of DisableNotify.
inline constexpr int kDisableMotion = 0;
inline constexpr int kDisableSound = 1;

// Makes sure the lock exists; an existing lock is kept.
void CreateLock();
std::recursive_mutex& Mutex();
void Lock();
void Unlock();

// Stores the text, then posts "kReceivedNetworkCameraErrorNotification",
// also when the text did not change.
void SetNetworkCameraError(int cameraIndex, const std::string& text);
std::string NetworkCameraError(int cameraIndex);

// Stores the text and posts "CloudUploadErrorNotification" only when it
// differs from the stored one.
void SetCloudUploadError(int cameraIndex, const std::string& text);
std::string CloudUploadError(int cameraIndex);

// Switches "NotifyOnMotion" (kind 0) or "NotifyOnSound" (kind 1) off, saves
// the camera, then posts "kDetectionSettingsUpdatedNotification".
void DisableNotify(int cameraIndex, int kind);

void PostDetectionSettingsUpdated(int cameraIndex);
void PostProbedUrlUpdated(int cameraIndex);
void PostMotionDetected(bool detected);
void PostSoundDetected(bool detected);
void PostPong();
void PostAutoConfigRouterComplete();
void PostPublicProxyStatus();
void PostPTZ(int cameraIndex, int direction);

}  // namespace vyra::CameraStatusBridge
