#include "capture/CaptureDeviceCatalog.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDeviceMonitor.h"
#include "capture/FixedCaptureDeviceCatalog.h"
#include "capture/SystemCaptureDeviceCatalog.h"
#include "core/CameraSettings.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using MediaType = CaptureDevice::MediaType;

CaptureDevice Device(const std::string& id, MediaType type) {
    CaptureDevice device;
    device.uniqueID = id;
    device.localizedName = id + " name";
    device.mediaType = type;
    device.inputFormat = type == MediaType::Audio ? "alsa" : "v4l2";
    return device;
}

std::vector<std::string> IDs(const std::vector<CaptureDevice>& devices) {
    std::vector<std::string> ids;
    for (const CaptureDevice& device : devices) ids.push_back(device.uniqueID);
    return ids;
}

std::string IDOf(const std::optional<CaptureDevice>& device) {
    return device ? device->uniqueID : "none";
}

// Muxed devices listed first, so the lists show the reordering.
const FixedCaptureDeviceCatalog kCatalog({Device("dv", MediaType::Muxed),
                                          Device("cam1", MediaType::Video),
                                          Device("mic1", MediaType::Audio),
                                          Device("cam2", MediaType::Video),
                                          Device("mic2", MediaType::Audio)},
                                         {"cam2", "mic2"});

TEST(CaptureDeviceCatalogTest, ListsMediaTypesFollowedByMuxedDevices) {
    EXPECT_EQ(IDs(kCatalog.videoDevices()), (std::vector<std::string>{"cam1", "cam2", "dv"}));
    EXPECT_EQ(IDs(kCatalog.audioDevices()), (std::vector<std::string>{"mic1", "mic2", "dv"}));
    EXPECT_EQ(IDOf(kCatalog.defaultVideoDevice()), "cam2");
    EXPECT_EQ(IDOf(kCatalog.defaultAudioDevice()), "mic2");

    const FixedCaptureDeviceCatalog onlyMuxed({Device("dv", MediaType::Muxed)});
    EXPECT_EQ(IDOf(onlyMuxed.defaultVideoDevice()), "dv");
    EXPECT_EQ(IDOf(onlyMuxed.defaultAudioDevice()), "dv");
    const FixedCaptureDeviceCatalog empty;
    EXPECT_EQ(IDOf(empty.defaultVideoDevice()), "none");
    EXPECT_EQ(IDOf(empty.defaultAudioDevice()), "none");
}

TEST(CaptureDeviceCatalogTest, FindsDevicesBySavedUniqueID) {
    const struct {
        const char* name;
        std::string id;
        std::string video;           // videoCaptureDeviceWithUniqueID
        std::string videoOrDefault;  // ...OrDefault
        std::string audioOrDefault;  // audioCaptureDeviceWithUniqueIDOrDefault
    } cases[] = {
        {"a video device", "cam1", "cam1", "cam1", "mic2"},
        {"an audio device", "mic1", "none", "cam2", "mic1"},
        {"a muxed device serves both", "dv", "dv", "dv", "dv"},
        {"an unplugged device", "cam9", "none", "cam2", "mic2"},
        {"nothing saved", "", "none", "cam2", "mic2"},
        {"the user chose no microphone", "No Audio", "none", "cam2", "none"},
        {"a virtual device", "lavfi:testsrc2", "lavfi:testsrc2", "lavfi:testsrc2",
         "lavfi:testsrc2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IDOf(kCatalog.videoCaptureDeviceWithUniqueID(c.id)), c.video);
        EXPECT_EQ(IDOf(kCatalog.videoCaptureDeviceWithUniqueIDOrDefault(c.id)), c.videoOrDefault);
        EXPECT_EQ(IDOf(kCatalog.audioCaptureDeviceWithUniqueIDOrDefault(c.id)), c.audioOrDefault);
    }
    const std::optional<CaptureDevice> tone =
        kCatalog.audioCaptureDeviceWithUniqueIDOrDefault("lavfi:sine=f=440");
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->mediaType, MediaType::Audio);
    EXPECT_EQ(tone->url, "sine=f=440");
}

TEST(CaptureDeviceCatalogTest, ACamerasDevicesComeFromItsSettings) {
    ManualClock clock;
    test::CameraTestEnvironment environment(clock);
    ASSERT_TRUE(environment.IsReady());
    CameraSettings first;
    first.lastVideoID = "cam1";
    first.lastAudioID = "No Audio";
    ASSERT_TRUE(first.Save(0, "test"));
    CameraSettings second;
    second.lastVideoID = "cam9";
    second.lastAudioID = "mic1";
    ASSERT_TRUE(second.Save(1, "test"));

    EXPECT_EQ(IDOf(kCatalog.videoCaptureDeviceWithCameraIndex(0)), "cam1");
    EXPECT_EQ(IDOf(kCatalog.audioCaptureDeviceWithCameraIndexOrDefault(0)), "none");
    EXPECT_EQ(IDOf(kCatalog.videoCaptureDeviceWithCameraIndex(1)), "none");
    EXPECT_EQ(IDOf(kCatalog.videoCaptureDeviceWithCameraIndexOrDefault(1)), "cam2");
    EXPECT_EQ(IDOf(kCatalog.audioCaptureDeviceWithCameraIndexOrDefault(1)), "mic1");
}

TEST(SystemCaptureDeviceCatalogTest, ListsOnlyNodesThatAnswerAsCaptureDevices) {
    test::TempFolder folder("vyra-capture-dev");
    ASSERT_FALSE(folder.Path().empty());
    const SystemCaptureDeviceCatalog emptyFolder(folder.Path());
    EXPECT_TRUE(emptyFolder.VideoNodes().empty());

    // Files named like nodes that are no V4L2 devices, and a by-id link to one.
    std::ofstream(folder.Path() / "video0") << "not a device";
    std::ofstream(folder.Path() / "video12x") << "not a node name";
    std::filesystem::create_directories(folder.Path() / "v4l" / "by-id");
    std::error_code ignored;
    std::filesystem::create_symlink(folder.Path() / "video0",
                                    folder.Path() / "v4l" / "by-id" / "usb-Fake-video-index0",
                                    ignored);
    EXPECT_TRUE(SystemCaptureDeviceCatalog(folder.Path()).VideoNodes().empty());
    EXPECT_TRUE(SystemCaptureDeviceCatalog("/nonexistent-dev").VideoNodes().empty());
}

TEST(SystemCaptureDeviceCatalogTest, ThisMachinesCatalogueListsWithoutFailing) {
    const CaptureDeviceCatalog& system = CaptureDeviceCatalog::System();
    const std::vector<CaptureDevice> video = system.videoDevices();
    const std::vector<CaptureDevice> audio = system.audioDevices();
    std::error_code ignored;
    if (!std::filesystem::exists("/dev/video0", ignored)) {
        EXPECT_TRUE(video.empty());
    }
    for (const CaptureDevice& device : video) {
        EXPECT_FALSE(device.uniqueID.empty());
        EXPECT_EQ(device.uniqueID.find("/dev/video"), std::string::npos)
            << "a node number is no identity";
    }
    for (const CaptureDevice& device : audio) EXPECT_FALSE(device.uniqueID.empty());
    EXPECT_EQ(system.defaultVideoDevice().has_value(), !video.empty());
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
