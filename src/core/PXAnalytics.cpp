#include "core/PXAnalytics.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/CrashReporter.h"

namespace vyra {
namespace {

std::mutex& SinkMutex() {
    // The mutex is left allocated for the same reason as the sink pointer below: a thread still
    // reporting during process exit can lock it after static destructors have run.
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

// Never destroyed: reports may come from threads that outlive main.
std::shared_ptr<AnalyticsSink>& InstalledSink() {
    static auto* const sink = new std::shared_ptr<AnalyticsSink>;
    return *sink;
}

// The sink is copied out so reports never run under the mutex.
std::shared_ptr<AnalyticsSink> CurrentSink() {
    // The returned copy holds a reference, so a sink replaced by startSession in the middle of a
    // report stays alive until that report is done.
    std::lock_guard lock(SinkMutex());
    return InstalledSink();
}

void SendEvent(std::string_view name, const AnalyticsAttributes& attributes) {
    if (auto sink = CurrentSink())
        sink->Event(name, attributes);
}

void WriteLine(std::string_view line) {
    CrashReporter::Record(line);
    if (auto sink = CurrentSink())
        sink->LogLine(line);
}

// Copies the characters into a std::string, so the attribute does not depend on the caller's
// buffer.
AnalyticsValue Text(std::string_view text) {
    return std::string(text);
}

AnalyticsValue Switch(bool on) {
    return std::string(on ? "On" : "Off");
}

AnalyticsValue YesNo(bool yes) {
    return std::string(yes ? "Yes" : "No");
}

// Gives the number as text, so 25 becomes "25". The count reports pass int64_t values instead, so
// changing one form to the other changes the attribute's type for the sink.
AnalyticsValue Decimal(int value) {
    return std::to_string(value);
}

// Shortest text that reads back as the same double, in fixed notation, with
// at least one digit after the point: 30 -> "30.0", 29.97 -> "29.97".
std::string RateText(double rate) {
    // Infinities and NaN are answered first because their text has no point, and the step at the
    // end would turn "inf" into "inf.0".
    if (!std::isfinite(rate))
        return std::isnan(rate) ? "nan" : (rate > 0 ? "inf" : "-inf");
    // The shortest form has at most 17 significant digits, so even the
    // extremes (309 digits before the point, 324 zeros after it) fit.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, rate, std::chars_format::fixed);
    if (result.ec != std::errc())
        return {};
    // to_chars writes no terminating zero, so result.ptr is the only mark of where the text ends.
    std::string written(text, result.ptr);
    if (written.find('.') == std::string::npos)
        written += ".0";
    return written;
}

// The purge flag matters only when both kinds are uploaded: (true, true, true) gives "Videos and
// Images w/ Purge", while (true, false, true) still gives "Videos Only".
std::string UploadText(bool videos, bool images, bool purgeImages) {
    if (videos) {
        if (!images)
            return "Videos Only";
        return purgeImages ? "Videos and Images w/ Purge" : "Videos and Images";
    }
    return images ? "Images Only" : "No Videos or Images";
}

// Values outside 1 to 5, with 0 and negatives among them, come out as "Camera".
const char* TabName(int tab) {
    switch (tab) {
        case 1:
            return "Detection";
        case 2:
            return "Schedule";
        case 3:
            return "Cloud";
        case 4:
            return "Advanced";
        case 5:
            return "Unknown";
        default:
            return "Camera";
    }
}

const char* IpVersionsText(bool ipv4, bool ipv6) {
    // The test for both comes first, since either single test below would also match and hide the
    // other version.
    if (ipv4 && ipv6)
        return "IPv4 & IPv6";
    if (ipv4)
        return "IPv4";
    if (ipv6)
        return "IPv6";
    return "None";
}

}  // namespace

void PXAnalytics::startSession(std::shared_ptr<AnalyticsSink> sink) {
    const std::filesystem::path crashFolder =
        sink ? sink->CrashReportFolder() : std::filesystem::path();
    std::shared_ptr<AnalyticsSink> previous;
    {
        std::lock_guard lock(SinkMutex());
        previous = std::exchange(InstalledSink(), std::move(sink));
    }
    // previous is released here, outside the mutex.
    if (crashFolder.empty() || !CrashReporter::Install(crashFolder))
        return;
    const auto reports = CrashReporter::TakeNewReports(crashFolder);
    if (reports.empty())
        return;
    for (const CrashReporter::Report& report : reports)
        SendEvent("Crash Report", {{"Signal", report.signal}, {"Report", report.fileName}});
    // The reports are marked as taken; a crash of this launch must not lose
    // the events that say so.
    if (auto current = CurrentSink())
        current->Flush();
}

void PXAnalytics::stopSessionForTesting() {
    // A null sink makes later reports drop out; a report that has already copied the old sink
    // still finishes on it. Another startSession call resumes reporting.
    startSession(nullptr);
}

void PXAnalytics::crashLog(std::string_view text) {
    WriteLine(text);
}

void PXAnalytics::logCameraCountsWithUsbCameraCount(int usbCameraCount, int networkCameraCount) {
    // Each count is widened before the addition, so the total cannot overflow int: 2147483647 + 1
    // gives 2147483648.
    SendEvent("Camera Counts",
              {
                  {"Total Camera Count",
                   static_cast<int64_t>(usbCameraCount) + static_cast<int64_t>(networkCameraCount)},
                  {"USB Camera Count", static_cast<int64_t>(usbCameraCount)},
                  {"Network Camera Count", static_cast<int64_t>(networkCameraCount)},
              });
}

void PXAnalytics::logAdvancedSettingsWithAutoStart(bool autoStart, bool enablePublicProxy,
                                                   bool publicProxyAutoConfigRouter,
                                                   bool autoConfigRouter, bool portForwarding,
                                                   bool disableLanOnlyDiscovery) {
    AnalyticsAttributes attributes = {
        {"AutoStart", Switch(autoStart)},
        {"Public Proxy", Switch(enablePublicProxy)},
        {"Auto Config Router", Switch(autoConfigRouter)},
        {"Port Forwarding", Switch(portForwarding)},
        {"Disable LAN Only Discovery", Switch(disableLanOnlyDiscovery)},
    };
    // This attribute goes out only while the public proxy is on, and it comes last in the list.
    // With the proxy off, the argument is ignored.
    if (enablePublicProxy)
        attributes.emplace_back("Public Proxy Auto Config Router",
                                Switch(publicProxyAutoConfigRouter));
    SendEvent("Advanced Settings", attributes);
}

void PXAnalytics::logCameraCaptureSettingsWithUsbCamera(bool usbCamera, bool widescreen, bool mjpeg,
                                                        bool highResolution) {
    AnalyticsAttributes attributes = {
        {"Type", Text(usbCamera ? "USB" : "Network")},
        {"Resolution", Text(highResolution ? "High" : "Normal")},
    };
    // Only the argument that fits the camera type is used: widescreen for USB, mjpeg for network.
    // The other one is ignored.
    if (usbCamera) {
        attributes.emplace_back("Widescreen", YesNo(widescreen));
    } else {
        attributes.emplace_back("URL Type", Text(mjpeg ? "MJPEG" : "JPEG"));
    }
    SendEvent("Camera Capture Settings", attributes);
}

void PXAnalytics::logCameraDetectionSettingsWithEventsFolderLimit(
    int eventsFolderLimit, bool detectMotion, bool notifyOnMotion, int motionNotificationThreshold,
    bool sendAppleWatchAlerts, bool recordOnMotion, int motionRecordingThreshold,
    bool motionDetectionZones, int motionDetectionZoneGridSize, bool detectSound,
    bool notifyOnSound, int soundNotificationThreshold, bool recordOnSound,
    int soundRecordingThreshold) {
    // These three attributes are sent on every call; the rest follow the switches. With motion on,
    // notify off, record on at threshold 5, and zones and sound off, the event adds Notify on
    // Motion "Off", Record on Motion "On", Motion Recording Threshold "5" and Motion Detection
    // Zones "Off".
    AnalyticsAttributes attributes = {
        {"Events Folder Limit MB", Decimal(eventsFolderLimit)},
        {"Motion Detection", Switch(detectMotion)},
        {"Sound Detection", Switch(detectSound)},
    };
    if (detectMotion) {
        attributes.emplace_back("Notify on Motion", Switch(notifyOnMotion));
        if (notifyOnMotion) {
            attributes.emplace_back("Motion Notification Threshold",
                                    Decimal(motionNotificationThreshold));
            attributes.emplace_back("Send Apple Watch Alerts", Switch(sendAppleWatchAlerts));
        }
        attributes.emplace_back("Record on Motion", Switch(recordOnMotion));
        if (recordOnMotion)
            attributes.emplace_back("Motion Recording Threshold",
                                    Decimal(motionRecordingThreshold));
        attributes.emplace_back("Motion Detection Zones", Switch(motionDetectionZones));
        if (motionDetectionZones)
            attributes.emplace_back("Motion Detection Zone Grid Size",
                                    Decimal(motionDetectionZoneGridSize));
    }
    // The sound thresholds start at 1, their "any sound" setting; only a
    // raised threshold is worth reporting.
    if (detectSound) {
        // The switch is sent even when its threshold is held back, so "On" without a threshold
        // means the threshold was below 2.
        attributes.emplace_back("Notify on Sound", Switch(notifyOnSound));
        if (notifyOnSound && soundNotificationThreshold >= 2)
            attributes.emplace_back("Sound Notification Threshold",
                                    Decimal(soundNotificationThreshold));
        attributes.emplace_back("Record on Sound", Switch(recordOnSound));
        if (recordOnSound && soundRecordingThreshold >= 2)
            attributes.emplace_back("Sound Recording Threshold", Decimal(soundRecordingThreshold));
    }
    SendEvent("Camera Detection Settings", attributes);
}

void PXAnalytics::logCameraScheduleItemCount(int count) {
    SendEvent("Camera Schedule Settings", {{"Schedule Item Count", static_cast<int64_t>(count)}});
}

void PXAnalytics::logCameraCloudSettingsWithEnableCouldEventUploads(
    bool enableCloudEventUploads, bool cloudAccountSet, bool uploadEventVideos,
    bool uploadEventImages, bool removeEventImageUploadsWhenEventVideoUploadsComplete) {
    AnalyticsAttributes attributes = {
        {"Cloud Event Uploads", Text(enableCloudEventUploads ? "Enabled" : "Disabled")},
    };
    // With uploads disabled the event carries just the "Disabled" attribute, and the account and
    // upload arguments are ignored.
    if (enableCloudEventUploads) {
        attributes.emplace_back("Cloud Account Set", YesNo(cloudAccountSet));
        attributes.emplace_back("Upload",
                                UploadText(uploadEventVideos, uploadEventImages,
                                           removeEventImageUploadsWhenEventVideoUploadsComplete));
    }
    SendEvent("Camera Cloud Settings", attributes);
}

void PXAnalytics::logIPVersionAvailabilityForReachabilityNetworkStatus(int /*status*/, bool ipv4,
                                                                       bool ipv6) {
    // One std::string serves both reports, so the event and the line cannot disagree, and it lets
    // the literal below be joined with +.
    const std::string versions = IpVersionsText(ipv4, ipv6);
    SendEvent("IP Version Availability", {{"Versions", versions}});
    WriteLine("IP Version Availability - " + versions);
}

void PXAnalytics::logSelectedTab(int tab) {
    // The literal is made a std::string first, because two C strings cannot be added.
    WriteLine(std::string("Tab Selected - ") + TabName(tab));
}

void PXAnalytics::logSelectedHelpWithTab(std::string_view tab) {
    SendEvent("Clicked Help", {{"Selected Tab", Text(tab)}});
}

void PXAnalytics::logErrorInvalidScheduleItem(std::string_view caller) {
    SendEvent("Error Invalid Schedule Item", {{"Caller", Text(caller)}});
}

void PXAnalytics::logIPCameraAuthType(std::string_view authType) {
    SendEvent("IP Camera Auth Type", {{"Auth Type", Text(authType)}});
}

void PXAnalytics::logVideoCaptureDeviceName(std::string_view name) {
    SendEvent("Video Capture Device", {{"Name", Text(name)}});
    WriteLine("Video Capture Device: " + std::string(name));
}

void PXAnalytics::logVideoCaptureFormatString(std::string_view format) {
    // Sent as a log line only, without an event and without a prefix.
    WriteLine(format);
}

void PXAnalytics::logSupportedFrameRate(double rate) {
    // The event carries the double itself, while the line uses RateText: 30 gives "Video Frame
    // Rate 30.0 is Supported".
    SendEvent("Frame Rate Supported", {{"Frame Rate", rate}});
    WriteLine("Video Frame Rate " + RateText(rate) + " is Supported");
}

void PXAnalytics::logSelectedFrameRate(double rate, std::string_view range) {
    SendEvent("Frame Rate Selected", {{"Frame Rate", rate}, {"Range", Text(range)}});
    WriteLine("Video Frame Rate " + RateText(rate) + " was Selected from " + std::string(range));
}

}  // namespace vyra
