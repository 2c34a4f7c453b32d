// The local capture devices present, and the choice of a camera's devices
// from its saved unique IDs. Subclasses say which devices exist
// (SystemCaptureDeviceCatalog: V4L2 and ALSA; FixedCaptureDeviceCatalog:
// given records, for tests); the choice rules here are the same for all.
// "lavfi:" IDs name virtual devices that every catalogue knows without
// listing them, so tests and benchmarks run the real capture path.
//
// Implementations are safe from any thread; every call lists afresh, so a
// device plugged in or out shows at the next call. A catalogue that can tell
// when devices came or went offers a descriptor for that (CaptureDeviceMonitor
// turns it into notifications).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDevice.h"

namespace vyra {

class CaptureDeviceCatalog {
public:
    // The "LastAudioID" of a camera whose user chose no microphone.
    static constexpr const char* kNoAudioID = "No Audio";

    virtual ~CaptureDeviceCatalog() = default;

    // Every device present, in the system's order.
    virtual std::vector<CaptureDevice> Devices() const = 0;
    // The system's default device of the type; nullopt when it has none.
    // The default is the first listed device of that type.
    virtual std::optional<CaptureDevice> DefaultDevice(CaptureDevice::MediaType type) const;

    // Video devices followed by muxed ones (audio: audio, then muxed).
    std::vector<CaptureDevice> videoDevices() const;
    std::vector<CaptureDevice> audioDevices() const;
    // The default video (audio) device, else the default muxed one.
    std::optional<CaptureDevice> defaultVideoDevice() const;
    std::optional<CaptureDevice> defaultAudioDevice() const;

    // The video device with that unique ID (a virtual one for a "lavfi:"
    // ID); nullopt when none is present.
    std::optional<CaptureDevice> videoCaptureDeviceWithUniqueID(const std::string& uniqueID) const;
    // The same, else defaultVideoDevice.
    std::optional<CaptureDevice> videoCaptureDeviceWithUniqueIDOrDefault(
        const std::string& uniqueID) const;
    // Nullopt for kNoAudioID; else the audio device with that ID (a virtual
    // one for "lavfi:"), else defaultAudioDevice.
    std::optional<CaptureDevice> audioCaptureDeviceWithUniqueIDOrDefault(
        const std::string& uniqueID) const;

    // The same three for a camera's stored "LastVideoID" / "LastAudioID".
    std::optional<CaptureDevice> videoCaptureDeviceWithCameraIndex(int cameraIndex) const;
    std::optional<CaptureDevice> videoCaptureDeviceWithCameraIndexOrDefault(int cameraIndex) const;
    std::optional<CaptureDevice> audioCaptureDeviceWithCameraIndexOrDefault(int cameraIndex) const;

    // A descriptor that becomes readable when devices may have come or gone;
    // -1 when this catalogue cannot tell. AcknowledgeChanges empties it.
    virtual int ChangeDescriptor() const { return -1; }
    virtual void AcknowledgeChanges() const {}

    // The catalogue of this machine's devices; lives until exit.
    static const CaptureDeviceCatalog& System();

private:
    std::vector<CaptureDevice> DevicesOfTypes(CaptureDevice::MediaType first,
                                              CaptureDevice::MediaType second) const;
};

}  // namespace vyra
