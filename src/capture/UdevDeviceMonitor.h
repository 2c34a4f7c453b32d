// libudev's monitor of the video4linux and sound subsystems: a descriptor
// that becomes readable when udev has finished with a device that came or
// went (its nodes and /dev/v4l/by-id links are then in place, or gone), and
// the drain that empties it. It says only that something changed; the
// catalogue lists afresh to learn what.
//
// Threads: one thread at a time (the main thread polls it).
#pragma once

struct udev;
struct udev_monitor;

namespace vyra {

class UdevDeviceMonitor {
public:
    // Events read per drain, at most; the rest wait for the next one.
    static constexpr int kMaxEventsPerDrain = 256;

    // Descriptor() is -1 when udev could not be reached (no /run/udev, a
    // container without netlink).
    UdevDeviceMonitor();
    ~UdevDeviceMonitor();
    UdevDeviceMonitor(const UdevDeviceMonitor&) = delete;
    UdevDeviceMonitor& operator=(const UdevDeviceMonitor&) = delete;

    int Descriptor() const;
    // Reads the events waiting; returns how many there were.
    int Drain();

private:
    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
};

}  // namespace vyra
