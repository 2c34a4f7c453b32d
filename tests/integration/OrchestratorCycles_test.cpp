// Twenty start/stop cycles of a real run in this process, through the
// Application the program builds: a local camera on FFmpeg's lavfi device,
// an RTSP camera on GStreamer's RTSP server and an HTTP camera on lighttpd,
// registering with the rendezvous test peer. Every cycle runs until each
// camera's picture reached the frame hub and its main socket is bound; after
// every stop no thread, descriptor or socket of the run is left. Sockets
// are read with ss, as a person would check them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/Application.h"
#include "app/VyraSourceManager.h"
#include "core/CameraSettings.h"
#include "core/SettingsStore.h"
#include "media/FrameHub.h"
#include "media/JpegCodec.h"
#include "peers/CameraWebServers.h"
#include "peers/RendezvousPeer.h"
#include "peers/RtspTestServer.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/RunCommand.h"
#include "support/TestFolders.h"

namespace vyra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr int kCycles = 20;
constexpr int kCameras = 3;
constexpr int kLanPort = 12999;
constexpr int kRangeFirst = 13000;
constexpr int kRangeLast = 13100;
constexpr auto kRunWait = 20s;
constexpr auto kSettleWait = 10s;

size_t CountEntries(const fs::path& folder) {
    std::error_code error;
    size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}
size_t ThreadCount() {
    return CountEntries("/proc/self/task");
}
// The listing's own descriptor is counted too, the same every time.
size_t DescriptorCount() {
    return CountEntries("/proc/self/fd");
}

// The local UDP ports of this process's sockets, as ss lists them.
std::multiset<int> UdpPorts() {
    const test::CommandResult listing = test::RunCommand("ss -uanpH");
    std::multiset<int> ports;
    const std::string owner = "pid=" + std::to_string(getpid()) + ",";
    std::istringstream lines(listing.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(owner) == std::string::npos)
            continue;
        // State Recv-Q Send-Q Local:Port Peer:Port Process
        std::istringstream fields(line);
        std::string state, received, sent, local;
        fields >> state >> received >> sent >> local;
        const size_t colon = local.rfind(':');
        if (colon != std::string::npos)
            ports.insert(std::atoi(local.c_str() + colon + 1));
    }
    return ports;
}
// Those that belong to the cameras: their range and the LAN port.
std::multiset<int> CameraPorts() {
    std::multiset<int> cameras;
    for (const int port : UdpPorts())
        if (port == kLanPort || (port >= kRangeFirst && port <= kRangeLast))
            cameras.insert(port);
    return cameras;
}

class OrchestratorCyclesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::LighttpdCameraServer::Available() || !testing::RtspTestServer::Available())
            GTEST_SKIP() << "lighttpd, ffmpeg or GStreamer's RTSP server is missing "
                            "(scripts/setup installs them)";
        if (test::RunCommand("ss -uanpH >/dev/null 2>&1").exitCode != 0)
            GTEST_SKIP() << "ss (iproute2) is missing";
        ASSERT_FALSE(m_folder.Path().empty());
        ASSERT_TRUE(m_peer.Start()) << "the rendezvous test peer found no free ports";
        m_environment.Set("VYRA_SERVER_HOST_1", m_peer.Setting(0));
        m_environment.Set("VYRA_SERVER_HOST_2", m_peer.Setting(1));
        ASSERT_TRUE(m_http.Start());
        ASSERT_TRUE(m_rtsp.Start());
        ASSERT_TRUE(CameraPorts().empty()) << "another run holds the cameras' ports";
        MainQueue::Shared().BindToCurrentThread();
        m_store = std::make_unique<UserDefaults>(m_folder.Path() / "defaults.json");
        ASSERT_NO_FATAL_FAILURE(WriteCameras());
    }

    void WriteCameras() {
        SetSettingsStoreForTesting(m_store.get());
        CameraSettings local;
        local.type = 0;
        local.lastVideoID = "lavfi:testsrc2=size=320x240:rate=15";
        local.lastAudioID = "lavfi:sine=frequency=440";
        CameraSettings rtsp;
        rtsp.type = 1;
        rtsp.mjpegType = 2;
        rtsp.mjpegURL = m_rtsp.HostAndPath();
        CameraSettings http;
        http.type = 1;
        http.mjpegType = 0;
        http.mjpegURL = m_http.Url("/stream.cgi");
        int index = 0;
        for (CameraSettings* camera : {&local, &rtsp, &http}) {
            camera->login = "viewer" + std::to_string(index) + "@example.com";
            camera->password = "secret";
            camera->motionEventsFolder = (m_folder.Path() / "events").string();
            ASSERT_TRUE(camera->Save(index++, "test"));
        }
        ASSERT_TRUE(FlushSettings());
        SetSettingsStoreForTesting(nullptr);
        MainQueue::Shared().RunPending();
    }

    // Runs the main queue until done holds or wait passes.
    static bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds wait) {
        const auto deadline = SteadyClock::now() + wait;
        for (;;) {
            MainQueue::Shared().RunPending();
            if (done())
                return true;
            if (SteadyClock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The camera's own picture: a raw frame, or the HTTP camera's 320 x 240
    // JPEG (the offline placeholder is 640 x 480).
    static int PictureWidth(int index) {
        const PixelBuffer frame = FrameHub::LatestFrame(index);
        if (frame.Width() > 0)
            return frame.Width();
        const ByteBuffer jpeg = FrameHub::LatestJpeg(index);
        return jpeg.Length() == 0 ? 0 : DecodeJpegToRgba(jpeg).Width();
    }
    static bool EveryCameraHasAPicture() {
        return PictureWidth(0) == 320 && PictureWidth(1) == 640 && PictureWidth(2) == 320;
    }
    // One socket in the range per camera, and the LAN socket.
    static bool EveryCameraIsListening() {
        const std::multiset<int> ports = CameraPorts();
        return ports.count(kLanPort) == 1 && ports.size() == kCameras + 1;
    }

    test::TempFolder m_folder{"vyra-cycles"};
    test::ScopedEnvironment m_environment;
    test::RendezvousPeer m_peer;
    testing::LighttpdCameraServer m_http{testing::LighttpdCameraServer::Auth::kNone, "", ""};
    testing::RtspTestServer m_rtsp{testing::RtspTestServer::Options{}};
    std::unique_ptr<UserDefaults> m_store;
};

TEST_F(OrchestratorCyclesTest, TwentyCyclesLeaveNoThreadDescriptorOrSocketBehind) {
    const size_t threadsBefore = ThreadCount();
    const size_t descriptorsBefore = DescriptorCount();
    {
        Application::Dependencies dependencies;
        dependencies.settingsStore = m_store.get();
        // Nothing here uploads; an address nobody answers, to be sure.
        dependencies.cloudBaseUrl = "https://127.0.0.1:9/";
        dependencies.watchAlertBaseUrl = "https://127.0.0.1:9/";
        Application application(std::move(dependencies));
        VyraSourceManager& sources = application.Sources();
        // What the Application holds for its whole life (the HTTP worker).
        const size_t threadsIdle = ThreadCount();
        const size_t descriptorsIdle = DescriptorCount();

        for (int cycle = 0; cycle < kCycles; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            FrameHub::ClearAll();
            sources.Start();
            ASSERT_TRUE(RunUntil([] { return EveryCameraHasAPicture(); }, kRunWait))
                << "picture widths of cameras 0, 1, 2: " << PictureWidth(0) << ", "
                << PictureWidth(1) << ", " << PictureWidth(2);
            ASSERT_TRUE(RunUntil([] { return EveryCameraIsListening(); }, kRunWait))
                << "camera ports: " << ::testing::PrintToString(CameraPorts());
            for (const int port : CameraPorts())
                EXPECT_TRUE(port == kLanPort || (port >= kRangeFirst && port <= kRangeLast));

            sources.Stop();
            sources.WaitForStoppedNetworkThreads();
            // Capture sessions end on their own queues, a moment later.
            EXPECT_TRUE(RunUntil(
                [&] {
                    return ThreadCount() == threadsIdle && DescriptorCount() == descriptorsIdle;
                },
                kSettleWait))
                << "threads " << ThreadCount() << " (idle " << threadsIdle << "), descriptors "
                << DescriptorCount() << " (idle " << descriptorsIdle << ")";
            EXPECT_TRUE(CameraPorts().empty())
                << "left bound: " << ::testing::PrintToString(CameraPorts());
        }
    }
    MainQueue::Shared().RunPending();
    EXPECT_TRUE(RunUntil(
        [&] { return ThreadCount() == threadsBefore && DescriptorCount() == descriptorsBefore; },
        kSettleWait))
        << "after the Application: threads " << ThreadCount() << " (before " << threadsBefore
        << "), descriptors " << DescriptorCount() << " (before " << descriptorsBefore << ")";
}

}  // namespace
}  // namespace vyra
