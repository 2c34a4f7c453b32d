#include "capture/UdevDeviceMonitor.h"

#include <libudev.h>

namespace vyra {

UdevDeviceMonitor::UdevDeviceMonitor() {
    m_udev = udev_new();
    if (m_udev == nullptr)
        return;
    // "udev", not "kernel": the event comes once the rules made the links.
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (m_monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "video4linux", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "sound", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        if (m_monitor != nullptr)
            udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
}

UdevDeviceMonitor::~UdevDeviceMonitor() {
    if (m_monitor != nullptr)
        udev_monitor_unref(m_monitor);
    if (m_udev != nullptr)
        udev_unref(m_udev);
}

int UdevDeviceMonitor::Descriptor() const {
    return m_monitor == nullptr ? -1 : udev_monitor_get_fd(m_monitor);
}

int UdevDeviceMonitor::Drain() {
    if (m_monitor == nullptr)
        return 0;
    // The monitor's socket is non-blocking: receive answers null once empty.
    int events = 0;
    while (events < kMaxEventsPerDrain) {
        udev_device* device = udev_monitor_receive_device(m_monitor);
        if (device == nullptr)
            break;
        udev_device_unref(device);
        ++events;
    }
    return events;
}

}  // namespace vyra
