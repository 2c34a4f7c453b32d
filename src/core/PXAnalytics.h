// Usage analytics: turns the system's own values into named custom events
// (a name and a dictionary of attributes) and crash-log lines, and hands
// them to the installed sink. Keeps no state of its own beyond the sink and
// the crash reporter's ring of recent crash-log lines. Safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/AnalyticsSink.h"

namespace vyra {

class PXAnalytics {
public:
    PXAnalytics() = delete;

    // Installs the sink; the application passes a FileAnalyticsSink, tests a
    // MemoryAnalyticsSink. Until a session starts, reports go nowhere. When
    // the sink names a crash-report folder, the crash reporter is installed
    // there and every report it holds from an earlier run is reported once,
    // as a "Crash Report" event ("Signal", "Report": its file name).
    static void startSession(std::shared_ptr<AnalyticsSink> sink);
    static void stopSessionForTesting();

    static void crashLog(std::string_view text);
    static void logCameraCountsWithUsbCameraCount(int usbCameraCount, int networkCameraCount);
    static void logAdvancedSettingsWithAutoStart(bool autoStart, bool enablePublicProxy,
                                                 bool publicProxyAutoConfigRouter,
                                                 bool autoConfigRouter, bool portForwarding,
                                                 bool disableLanOnlyDiscovery);
    static void logCameraCaptureSettingsWithUsbCamera(bool usbCamera, bool widescreen, bool mjpeg,
                                                      bool highResolution);
    static void logCameraDetectionSettingsWithEventsFolderLimit(
        int eventsFolderLimit, bool detectMotion, bool notifyOnMotion,
        int motionNotificationThreshold, bool sendAppleWatchAlerts, bool recordOnMotion,
        int motionRecordingThreshold, bool motionDetectionZones, int motionDetectionZoneGridSize,
        bool detectSound, bool notifyOnSound, int soundNotificationThreshold, bool recordOnSound,
        int soundRecordingThreshold);
    static void logCameraScheduleItemCount(int count);
    static void logCameraCloudSettingsWithEnableCouldEventUploads(
        bool enableCloudEventUploads, bool cloudAccountSet, bool uploadEventVideos,
        bool uploadEventImages, bool removeEventImageUploadsWhenEventVideoUploadsComplete);
    static void logIPVersionAvailabilityForReachabilityNetworkStatus(int status, bool ipv4,
                                                                     bool ipv6);
    static void logSelectedTab(int tab);
    static void logSelectedHelpWithTab(std::string_view tab);
    static void logErrorInvalidScheduleItem(std::string_view caller);
    static void logIPCameraAuthType(std::string_view authType);
    static void logVideoCaptureDeviceName(std::string_view name);
    static void logVideoCaptureFormatString(std::string_view format);
    static void logSupportedFrameRate(double rate);
    static void logSelectedFrameRate(double rate, std::string_view range);
};

}  // namespace vyra
