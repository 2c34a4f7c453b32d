/*
 * Chooses capture devices from the list that Devices() gives, by type, by unique ID or by the ID
 * saved in a camera's settings. The lookups by camera index read the saved ID and pass it to the
 * lookups by ID, which try a virtual "lavfi:" device before the listed ones; the OrDefault forms
 * end with the default device. Muxed devices serve as both video and audio but rank behind the
 * pure ones, in lists and defaults alike.
 */
#include "capture/CaptureDeviceCatalog.h"

#include "capture/SystemCaptureDeviceCatalog.h"
#include "core/CameraSettings.h"

namespace vyra {

using MediaType = CaptureDevice::MediaType;

std::optional<CaptureDevice> CaptureDeviceCatalog::DefaultDevice(MediaType type) const {
    for (CaptureDevice& device : Devices()) {
        if (device.mediaType == type)
            return std::move(device);
    }
    return std::nullopt;
}

std::vector<CaptureDevice> CaptureDeviceCatalog::DevicesOfTypes(MediaType first,
                                                                MediaType second) const {
    // Fetched once, so both passes below look at the same list.
    const std::vector<CaptureDevice> all = Devices();
    std::vector<CaptureDevice> chosen;
    // One pass per type puts all devices of first ahead of those of second, each group in list
    // order. The two types must differ, or devices would appear twice.
    for (const MediaType type : {first, second}) {
        for (const CaptureDevice& device : all) {
            if (device.mediaType == type)
                chosen.push_back(device);
        }
    }
    return chosen;
}

std::vector<CaptureDevice> CaptureDeviceCatalog::videoDevices() const {
    return DevicesOfTypes(MediaType::Video, MediaType::Muxed);
}

std::vector<CaptureDevice> CaptureDeviceCatalog::audioDevices() const {
    return DevicesOfTypes(MediaType::Audio, MediaType::Muxed);
}

std::optional<CaptureDevice> CaptureDeviceCatalog::defaultVideoDevice() const {
    // A full search for pure video comes first, so a muxed device listed earlier does not win over
    // it.
    if (std::optional<CaptureDevice> device = DefaultDevice(MediaType::Video))
        return device;
    return DefaultDevice(MediaType::Muxed);
}

std::optional<CaptureDevice> CaptureDeviceCatalog::defaultAudioDevice() const {
    if (std::optional<CaptureDevice> device = DefaultDevice(MediaType::Audio))
        return device;
    return DefaultDevice(MediaType::Muxed);
}

std::optional<CaptureDevice> CaptureDeviceCatalog::videoCaptureDeviceWithUniqueID(
    const std::string& uniqueID) const {
    // A virtual device need not be listed: its ID alone describes it.
    if (std::optional<CaptureDevice> virtualDevice =
            CaptureDevice::Lavfi(uniqueID, MediaType::Video))
        return virtualDevice;
    if (uniqueID.empty())
        return std::nullopt;
    // videoDevices returns a list of its own, so the match can be moved out without touching the
    // catalogue.
    for (CaptureDevice& device : videoDevices()) {
        if (device.uniqueID == uniqueID)
            return std::move(device);
    }
    return std::nullopt;
}

std::optional<CaptureDevice> CaptureDeviceCatalog::videoCaptureDeviceWithUniqueIDOrDefault(
    const std::string& uniqueID) const {
    // An ID that is empty or no longer listed falls through to the default.
    if (std::optional<CaptureDevice> device = videoCaptureDeviceWithUniqueID(uniqueID))
        return device;
    return defaultVideoDevice();
}

std::optional<CaptureDevice> CaptureDeviceCatalog::audioCaptureDeviceWithUniqueIDOrDefault(
    const std::string& uniqueID) const {
    // Has to come first: further down, an ID that matches no device ends at the default, and a
    // camera set to no audio would get a microphone.
    if (uniqueID == kNoAudioID)
        return std::nullopt;
    if (std::optional<CaptureDevice> virtualDevice =
            CaptureDevice::Lavfi(uniqueID, MediaType::Audio))
        return virtualDevice;
    // An empty ID skips the search and goes straight to the default device.
    if (!uniqueID.empty()) {
        for (CaptureDevice& device : audioDevices()) {
            if (device.uniqueID == uniqueID)
                return std::move(device);
        }
    }
    return defaultAudioDevice();
}

std::optional<CaptureDevice> CaptureDeviceCatalog::videoCaptureDeviceWithCameraIndex(
    int cameraIndex) const {
    // Without a default: when the saved device is gone the caller gets nullopt, not some other
    // camera.
    return videoCaptureDeviceWithUniqueID(CameraSettings(cameraIndex).lastVideoID);
}

std::optional<CaptureDevice> CaptureDeviceCatalog::videoCaptureDeviceWithCameraIndexOrDefault(
    int cameraIndex) const {
    return videoCaptureDeviceWithUniqueIDOrDefault(CameraSettings(cameraIndex).lastVideoID);
}

std::optional<CaptureDevice> CaptureDeviceCatalog::audioCaptureDeviceWithCameraIndexOrDefault(
    int cameraIndex) const {
    return audioCaptureDeviceWithUniqueIDOrDefault(CameraSettings(cameraIndex).lastAudioID);
}

const CaptureDeviceCatalog& CaptureDeviceCatalog::System() {
    // Created on first use, which C++ guards against concurrent callers, and never deleted, so the
    // reference stays valid even while other static objects are being destroyed at exit.
    static const SystemCaptureDeviceCatalog* const catalog = new SystemCaptureDeviceCatalog();
    return *catalog;
}

}  // namespace vyra
