#include "capture/CaptureDeviceMonitor.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "capture/FixedCaptureDeviceCatalog.h"
#include "capture/SystemCaptureDeviceCatalog.h"

namespace vyra {
namespace {

using MediaType = CaptureDevice::MediaType;

CaptureDevice Device(const std::string& id, MediaType type) {
    CaptureDevice device;
    device.uniqueID = id;
    device.localizedName = id + " name";
    device.mediaType = type;
    return device;
}

bool Readable(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(CaptureDeviceMonitorTest, PlugAndUnplugBecomeNotificationsWithTheDevicesMedia) {
    FixedCaptureDeviceCatalog catalog({Device("cam1", MediaType::Video)});
    CaptureDeviceMonitor monitor(catalog);
    ASSERT_GE(monitor.Descriptor(), 0);
    EXPECT_FALSE(Readable(monitor.Descriptor()));
    EXPECT_TRUE(monitor.TakeChanges().empty());

    catalog.Connect(Device("mic1", MediaType::Audio));
    catalog.Connect(Device("dv", MediaType::Muxed));
    ASSERT_TRUE(catalog.Disconnect("cam1"));
    EXPECT_FALSE(catalog.Disconnect("cam1")) << "already gone";
    EXPECT_TRUE(Readable(monitor.Descriptor()));

    const std::vector<CaptureDeviceMonitor::Change> changes = monitor.TakeChanges();
    EXPECT_FALSE(Readable(monitor.Descriptor())) << "taking acknowledges";
    ASSERT_EQ(changes.size(), 3u);
    struct Expected {
        const char* name;
        const char* id;
        bool video;
        bool audio;
    };
    const Expected expected[] = {
        {kCaptureDeviceWasDisconnectedNotification, "cam1", true, false},
        {kCaptureDeviceWasConnectedNotification, "mic1", false, true},
        {kCaptureDeviceWasConnectedNotification, "dv", true, true},
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        const Notification n = CaptureDeviceMonitor::ChangeNotification(changes[i]);
        EXPECT_EQ(n.name, expected[i].name);
        EXPECT_EQ(n.String(kCaptureDeviceUniqueIDKey), expected[i].id);
        EXPECT_EQ(n.Bool(kCaptureDeviceVideoAvailableKey), expected[i].video);
        EXPECT_EQ(n.Bool(kCaptureDeviceAudioAvailableKey), expected[i].audio);
    }
    // A device plugged out and in again between two looks changed nothing.
    catalog.Disconnect("mic1");
    catalog.Connect(Device("mic1", MediaType::Audio));
    EXPECT_TRUE(monitor.TakeChanges().empty());
}

TEST(CaptureDeviceMonitorTest, TheSystemCatalogueWatchesUdevWhenItCan) {
    // Containers may have no udev; the descriptor is then -1 and taking
    // changes still works.
    const SystemCaptureDeviceCatalog catalog("/nonexistent-dev");
    CaptureDeviceMonitor monitor(catalog);
    const int descriptor = monitor.Descriptor();
    EXPECT_GE(descriptor, -1);
    EXPECT_EQ(monitor.Descriptor(), descriptor) << "one monitor, opened once";
    if (descriptor >= 0) {
        EXPECT_FALSE(Readable(descriptor));
    }
    EXPECT_TRUE(monitor.TakeChanges().empty());
}

}  // namespace
}  // namespace vyra
