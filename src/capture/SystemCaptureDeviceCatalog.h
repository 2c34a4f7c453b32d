// This machine's capture devices: the V4L2 nodes that capture video
// (/dev/video*, in node-number order) and the ALSA cards' capture PCMs,
// preceded by the sound server's default source when one runs.
//
// IDs are stable across reboots and re-plugging: a video node's
// /dev/v4l/by-id name, else "card@bus" (with "#n" for a further node of the
// same card and bus); an ALSA PCM is "alsa:plughw:CARD=<card id>,DEV=<n>"
// (the card's id, not its number); the sound server's default source is
// "pulse:default". /dev/videoN alone is never an ID: its number changes.
//
// Plugging and unplugging are told by libudev's monitor, opened at the first
// ChangeDescriptor.
//
// Safe from any thread; every call lists afresh.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDeviceCatalog.h"

namespace vyra {

class UdevDeviceMonitor;

class SystemCaptureDeviceCatalog final : public CaptureDeviceCatalog {
public:
    static constexpr const char* kPulseDefaultID = "pulse:default";
    // Video nodes looked at, at most.
    static constexpr int kMaxVideoNodes = 64;

    // devFolder holds the video nodes and v4l/by-id (tests give an empty
    // folder).
    explicit SystemCaptureDeviceCatalog(std::filesystem::path devFolder = "/dev");
    ~SystemCaptureDeviceCatalog() override;

    std::vector<CaptureDevice> Devices() const override;
    // Audio: the sound server's source when it runs, else the first PCM.
    std::optional<CaptureDevice> DefaultDevice(CaptureDevice::MediaType type) const override;

    std::vector<CaptureDevice> VideoNodes() const;
    static std::vector<CaptureDevice> AlsaCapturePcms();
    // The sound server's default source; nullopt when no server socket is
    // found ($PULSE_SERVER, else $XDG_RUNTIME_DIR/pulse/native).
    static std::optional<CaptureDevice> PulseDefaultSource();

    int ChangeDescriptor() const override;
    void AcknowledgeChanges() const override;

private:
    const std::filesystem::path m_devFolder;
    mutable std::mutex m_monitorMutex;
    mutable std::unique_ptr<UdevDeviceMonitor> m_monitor;
};

}  // namespace vyra
