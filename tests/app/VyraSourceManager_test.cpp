#include "app/VyraSourceManager.h"

#include "app/CaptureSourceFactory.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/FixedCaptureDeviceCatalog.h"
#include "capture/PXCaptureSession.h"
#include "capture/RTSPCaptureSession.h"
#include "cloud/CloudUploadManager.h"
#include "core/CameraSettings.h"
#include "events/CameraRecorder.h"
#include "media/CameraStatusTable.h"
#include "net/ConnectionOperationQueue.h"
#include "net/LanDiscoverySocket.h"
#include "net/MacConnectionManager.h"
#include "net/NetworkParts.h"
#include "net/RelayListener.h"
#include "net/RouterMapper.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/ManualClock.h"
#include "support/CameraTestEnvironment.h"

namespace vyra {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kLocal = 0;
constexpr int kRtsp = 1;
constexpr int kHttpMjpeg = 2;
constexpr int kOtherType = 3;

// Network threads that stay idle and count, per camera, how many have begun
// and how many are alive, noting any moment two of a camera's overlap.
class CountingParts final : public NetworkParts {
public:
    explicit CountingParts(Clock& clock) : NetworkParts(clock) {}

    std::unique_ptr<MacConnectionManager> CreateManager(int cameraIndex) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_started[cameraIndex];
            if (++m_alive[cameraIndex] > 1)
                ++m_overlaps;
        }
        m_changed.notify_all();
        return std::make_unique<IdleManager>(cameraIndex, *this);
    }
    std::unique_ptr<CameraRecorder> CreateRecorder(int) override {
        return std::make_unique<IdleRecorder>();
    }
    std::unique_ptr<RouterMapper> CreateRouter() override { return std::make_unique<NoRouter>(); }
    std::unique_ptr<RelayListener> CreateRelayListener() override {
        return std::make_unique<IdleRelay>();
    }
    std::unique_ptr<LanDiscoverySocket> CreateLanSocket() override {
        return std::make_unique<IdleLanSocket>();
    }

    // A teardown this slow leaves a wide window for a replacement thread
    // that does not wait.
    void SetTeardownDelay(milliseconds delay) { m_teardownDelay = delay; }

    int Started(int cameraIndex) {
        std::lock_guard lock(m_mutex);
        return m_started[cameraIndex];
    }
    int Alive(int cameraIndex) {
        std::lock_guard lock(m_mutex);
        return m_alive[cameraIndex];
    }
    int TotalAlive() {
        std::lock_guard lock(m_mutex);
        int total = 0;
        for (const int alive : m_alive) total += alive;
        return total;
    }
    int Overlaps() {
        std::lock_guard lock(m_mutex);
        return m_overlaps;
    }
    // Until camera's count of begun threads reaches count (a thread start,
    // not a time rule; the bound only keeps a broken build from hanging).
    bool WaitUntilStarted(int cameraIndex, int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, seconds(20),
                                  [&] { return m_started[cameraIndex] >= count; });
    }

private:
    class IdleManager final : public MacConnectionManager {
    public:
        IdleManager(int cameraIndex, CountingParts& parts)
            : MacConnectionManager(cameraIndex, parts), m_parts(parts), m_index(cameraIndex) {}
        ~IdleManager() override {
            std::this_thread::sleep_for(m_parts.m_teardownDelay);
            std::lock_guard lock(m_parts.m_mutex);
            --m_parts.m_alive[m_index];
        }
        int Tick() override { return 0; }

    private:
        CountingParts& m_parts;
        const int m_index;
    };
    class IdleRecorder final : public CameraRecorder {
    public:
        void Tick() override {}
    };
    class NoRouter final : public RouterMapper {
    public:
        int AddUDPPortRoute(int) override { return RouterMapper::kNoRouter; }
        int AddTCPPortRoute(int) override { return RouterMapper::kNoRouter; }
    };
    class IdleRelay final : public RelayListener {
    public:
        int Tick() override { return 0; }
        bool IsListening() const override { return false; }
        uint16_t GetPort() const override { return 0; }
        int GetPairCount() const override { return 0; }
        std::array<uint8_t, 20> GetKey() const override { return {}; }
    };
    class IdleLanSocket final : public LanDiscoverySocket {
    public:
        bool IsValid() const override { return true; }
        int Process() override { return 0; }
        bool Listen(int) override { return true; }
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<int, CameraSettings::kMaxCameras> m_started{};
    std::array<int, CameraSettings::kMaxCameras> m_alive{};
    int m_overlaps = 0;
    milliseconds m_teardownDelay{0};
};

class VyraSourceManagerTest : public ::testing::Test {
protected:
    VyraSourceManagerTest() { m_queue.BindToCurrentThread(); }

    ~VyraSourceManagerTest() override {
        m_manager.reset();
        EXPECT_EQ(0, m_parts->TotalAlive());
        EXPECT_EQ(0, m_parts->Overlaps());
        m_queue.RunPending();
    }

    // Stores one camera per kind given, in order; RTSP and MJPEG cameras
    // point at a closed loopback port, so they simply fail to open.
    void SaveCameras(const std::vector<int>& kinds) {
        ASSERT_TRUE(m_env.IsReady());
        ASSERT_TRUE(m_env.SaveCameras(static_cast<int>(kinds.size()) - 1));
        for (size_t index = 0; index < kinds.size(); ++index) {
            CameraSettings settings(static_cast<int>(index));
            switch (kinds[index]) {
                case kLocal:
                    settings.type = 0;
                    break;
                case kRtsp:
                    settings.type = 1;
                    settings.mjpegType = 2;
                    settings.mjpegURL = "rtsp://127.0.0.1:1/stream";
                    break;
                case kHttpMjpeg:
                    settings.type = 1;
                    settings.mjpegType = 0;
                    settings.mjpegURL = "http://127.0.0.1:1/video.mjpg";
                    break;
                default:
                    settings.type = 7;
                    break;
            }
            ASSERT_TRUE(settings.Save(static_cast<int>(index), "test"));
        }
        m_manager = std::make_unique<VyraSourceManager>(m_queue, m_parts, m_kinds, m_cloud);
    }

    // Moves the clock on and runs whatever became due.
    void Advance(milliseconds step) {
        m_clock.Advance(step);
        m_queue.RunPending();
    }

    // Advances to start + at, one second at a time.
    void AdvanceTo(Clock::MonoTime start, seconds at) {
        while (m_clock.Monotonic() < start + at) Advance(seconds(1));
    }

    // Every served camera's thread has begun count times (a cancel before a
    // thread began would leave it never begun).
    void WaitUntilAllStarted(int count) {
        for (size_t camera = 0; camera < m_manager->ConnectionQueueCount(); ++camera)
            ASSERT_TRUE(m_parts->WaitUntilStarted(static_cast<int>(camera), count)) << camera;
    }

    std::vector<const ConnectionOperationQueue*> Queues() const {
        std::vector<const ConnectionOperationQueue*> queues;
        for (size_t position = 0; position < m_manager->ConnectionQueueCount(); ++position)
            queues.push_back(m_manager->ConnectionQueue(position));
        return queues;
    }

    void ExpectIdle() const {
        EXPECT_FALSE(m_manager->IsRunning());
        EXPECT_FALSE(m_manager->HasWatchdogTimer());
        EXPECT_FALSE(m_manager->HasEventTrimmingQueue());
        EXPECT_TRUE(m_manager->CaptureSessionIndices().empty());
        EXPECT_TRUE(m_manager->RtspCaptureSessionIndices().empty());
        EXPECT_EQ(0u, m_manager->ConnectionQueueCount());
        EXPECT_EQ(0u, m_manager->PendingRecreationCount());
    }

    ManualClock m_clock;
    test::CameraTestEnvironment m_env{m_clock, "orchestrator-test"};
    MainQueue m_queue{m_clock};
    FixedCaptureDeviceCatalog m_catalog;
    CaptureSourceFactory m_kinds{m_catalog, m_queue, m_clock};
    HttpClient m_http{m_queue, HttpClient::Options{}};
    CloudUploadManager m_cloud{m_queue, m_http, "https://127.0.0.1:1"};
    std::shared_ptr<CountingParts> m_parts = std::make_shared<CountingParts>(m_clock);
    std::unique_ptr<VyraSourceManager> m_manager;
};

TEST_F(VyraSourceManagerTest, StartGivesEachCameraItsCaptureObjectAndANetworkThread) {
    SaveCameras({kLocal, kRtsp, kHttpMjpeg, kOtherType});
    ExpectIdle();
    CameraStatusTable::SetCloudUploadError(3, "Image Upload Error - old");
    m_cloud.setCookies({{"session", "abc"}}, 1);

    const Clock::MonoTime start = m_clock.Monotonic();
    m_manager->Start();

    EXPECT_EQ(std::vector<int>{0}, m_manager->CaptureSessionIndices());
    EXPECT_EQ(std::vector<int>{1}, m_manager->RtspCaptureSessionIndices());
    ASSERT_EQ(4u, m_manager->ConnectionQueueCount());
    for (size_t position = 0; position < 4; ++position)
        EXPECT_EQ(static_cast<int>(position),
                  m_manager->ConnectionQueue(position)->GetCameraIndex());
    EXPECT_TRUE(m_manager->HasEventTrimmingQueue());
    EXPECT_TRUE(m_manager->HasWatchdogTimer());
    // The watchdog is the first timer of the run, 10 s on.
    EXPECT_EQ(start + seconds(10), m_queue.NextTimerDeadline());
    // Uploads start from nothing.
    EXPECT_EQ("", CameraStatusTable::GetCloudUploadError(3));
    EXPECT_TRUE(m_cloud.cookiesForCameraAtIndex(1).empty());
    WaitUntilAllStarted(1);
}

TEST_F(VyraSourceManagerTest, RestartAndStopLeaveNothingOfTheOldRun) {
    SaveCameras({kLocal, kRtsp, kHttpMjpeg});
    m_parts->SetTeardownDelay(milliseconds(20));
    m_manager->Start();
    WaitUntilAllStarted(1);

    for (int run = 2; run <= 4; ++run) {
        SCOPED_TRACE(run);
        Advance(seconds(3));
        const Clock::MonoTime restart = m_clock.Monotonic();
        m_manager->Start();
        // Every old thread ended before the new run began.
        EXPECT_EQ(0u, m_manager->StoppedQueueCount());
        // The sessions are new ones: their times start at this start.
        ASSERT_NE(nullptr, m_manager->CaptureSession(0));
        EXPECT_EQ(restart, m_manager->CaptureSession(0)->LastTimeReceivedVideoData());
        ASSERT_NE(nullptr, m_manager->RtspCaptureSession(1));
        EXPECT_EQ(restart, m_manager->RtspCaptureSession(1)->LastReceivedData());
        EXPECT_EQ(3u, m_manager->ConnectionQueueCount());
        // The old watchdog is gone: the next timer is the new one.
        EXPECT_EQ(restart + seconds(10), m_queue.NextTimerDeadline());
        WaitUntilAllStarted(run);
    }

    m_manager->Stop();
    ExpectIdle();
    // Stop does not wait; the cancelled queues are kept.
    EXPECT_EQ(3u, m_manager->StoppedQueueCount());
    m_manager->Stop();
    ExpectIdle();
    EXPECT_EQ(3u, m_manager->StoppedQueueCount());

    m_manager->WaitForStoppedNetworkThreads();
    EXPECT_EQ(0u, m_manager->StoppedQueueCount());
    EXPECT_EQ(0, m_parts->TotalAlive());
    m_manager->WaitForStoppedNetworkThreads();

    // Idle, the watchdog never ticks and nothing new begins.
    Advance(seconds(60));
    ExpectIdle();
    for (int camera = 0; camera < 3; ++camera) EXPECT_EQ(4, m_parts->Started(camera));
}

TEST_F(VyraSourceManagerTest, StalledLocalCameraIsReplacedFiveSecondsAfterTheTick) {
    SaveCameras({kLocal, kLocal, kRtsp});
    m_parts->SetTeardownDelay(milliseconds(30));
    const Clock::MonoTime start = m_clock.Monotonic();
    m_manager->Start();
    WaitUntilAllStarted(1);
    PXCaptureSession* const stalled = m_manager->CaptureSession(0);
    PXCaptureSession* const healthy = m_manager->CaptureSession(1);
    const std::vector<const ConnectionOperationQueue*> before = Queues();

    // Camera 0 delivers its last sample at 9 s, camera 1 keeps delivering.
    AdvanceTo(start, seconds(9));
    stalled->DeliverVideoFrame(PixelBuffer());
    for (int at = 10; at < 40; ++at) {
        AdvanceTo(start, seconds(at));
        healthy->DeliverVideoFrame(PixelBuffer());
        // 30 s without a sample is not yet a time-out.
        ASSERT_EQ(stalled, m_manager->CaptureSession(0)) << at;
    }

    // The tick at 40 s finds camera 0's sample 31 s old.
    AdvanceTo(start, seconds(40));
    EXPECT_EQ(nullptr, m_manager->CaptureSession(0));
    EXPECT_EQ(healthy, m_manager->CaptureSession(1));
    EXPECT_EQ(1u, m_manager->PendingRecreationCount());
    // The cancelled queue keeps its place until the replacement.
    EXPECT_EQ(before, Queues());

    Advance(milliseconds(4999));
    EXPECT_EQ(nullptr, m_manager->CaptureSession(0));
    Advance(milliseconds(1));
    ASSERT_NE(nullptr, m_manager->CaptureSession(0));
    EXPECT_EQ(m_clock.Monotonic(), m_manager->CaptureSession(0)->LastTimeReceivedVideoData());
    EXPECT_EQ(healthy, m_manager->CaptureSession(1));
    EXPECT_EQ(std::vector<int>{2}, m_manager->RtspCaptureSessionIndices());
    EXPECT_EQ(0u, m_manager->PendingRecreationCount());

    const std::vector<const ConnectionOperationQueue*> after = Queues();
    ASSERT_EQ(3u, after.size());
    EXPECT_EQ(0, after[0]->GetCameraIndex());
    EXPECT_EQ(before[1], after[1]);
    EXPECT_EQ(before[2], after[2]);
    // The old thread of camera 0 was waited for and forgotten.
    EXPECT_EQ(0u, m_manager->StoppedQueueCount());
    EXPECT_TRUE(m_parts->WaitUntilStarted(0, 2));
    EXPECT_EQ(1, m_parts->Started(1));
    EXPECT_EQ(1, m_parts->Started(2));
}

// A session that never delivers times out as one whose start was its last
// sample: 30 s after its start, so the tick after that replaces it.
TEST_F(VyraSourceManagerTest, SilentLocalCameraTimesOutThirtySecondsAfterItsStart) {
    SaveCameras({kLocal});
    const Clock::MonoTime start = m_clock.Monotonic();
    m_manager->Start();
    WaitUntilAllStarted(1);
    PXCaptureSession* const first = m_manager->CaptureSession(0);

    AdvanceTo(start, seconds(39));
    EXPECT_EQ(first, m_manager->CaptureSession(0));
    AdvanceTo(start, seconds(40));
    EXPECT_EQ(nullptr, m_manager->CaptureSession(0));
    AdvanceTo(start, seconds(45));
    ASSERT_NE(nullptr, m_manager->CaptureSession(0));
    EXPECT_TRUE(m_parts->WaitUntilStarted(0, 2));

    // The replacement (started at 45 s) is itself silent: out again at the
    // 80 s tick, back at 85 s.
    AdvanceTo(start, seconds(79));
    EXPECT_NE(nullptr, m_manager->CaptureSession(0));
    AdvanceTo(start, seconds(80));
    EXPECT_EQ(nullptr, m_manager->CaptureSession(0));
    AdvanceTo(start, seconds(85));
    EXPECT_NE(nullptr, m_manager->CaptureSession(0));
    EXPECT_TRUE(m_parts->WaitUntilStarted(0, 3));
}

// The viewer password removed while camera 0 waits for its replacement:
// the replacement would serve anyone, so neither capture nor network thread
// comes back.
TEST_F(VyraSourceManagerTest, AReplacementOfACameraThatLostItsPasswordCreatesNothing) {
    SaveCameras({kLocal, kHttpMjpeg});
    const Clock::MonoTime start = m_clock.Monotonic();
    m_manager->Start();
    WaitUntilAllStarted(1);
    AdvanceTo(start, seconds(40));
    ASSERT_EQ(nullptr, m_manager->CaptureSession(0));
    ASSERT_EQ(1u, m_manager->PendingRecreationCount());

    CameraSettings camera(0);
    camera.password.clear();
    ASSERT_TRUE(camera.Save(0, "test"));
    AdvanceTo(start, seconds(45));
    EXPECT_EQ(0u, m_manager->PendingRecreationCount());
    EXPECT_EQ(nullptr, m_manager->CaptureSession(0));
    EXPECT_EQ(nullptr, m_manager->ConnectionQueue(0));
    EXPECT_NE(nullptr, m_manager->ConnectionQueue(1));
    EXPECT_EQ(0u, m_manager->StoppedQueueCount()) << "the old thread was waited for";
    EXPECT_EQ(1, m_parts->Started(0));
    EXPECT_EQ(VyraSourceManager::kMissingLoginError, CameraStatusTable::GetNetworkCameraError(0));
}

TEST_F(VyraSourceManagerTest, AReplacementDueAfterTheRunEndedCreatesNothing) {
    SaveCameras({kLocal, kHttpMjpeg});
    const Clock::MonoTime start = m_clock.Monotonic();

    // Stopped 2 s after the time-out.
    m_manager->Start();
    WaitUntilAllStarted(1);
    AdvanceTo(start, seconds(42));
    ASSERT_EQ(nullptr, m_manager->CaptureSession(0));
    m_manager->Stop();
    Advance(seconds(10));
    ExpectIdle();
    m_manager->WaitForStoppedNetworkThreads();
    EXPECT_EQ(0, m_parts->TotalAlive());

    // Started again 2 s after the time-out: the new run's session and
    // thread stay, and the old run's replacement adds neither.
    const Clock::MonoTime second = m_clock.Monotonic();
    m_manager->Start();
    WaitUntilAllStarted(2);
    AdvanceTo(second, seconds(42));
    ASSERT_EQ(nullptr, m_manager->CaptureSession(0));
    const Clock::MonoTime third = m_clock.Monotonic();
    m_manager->Start();
    WaitUntilAllStarted(3);
    PXCaptureSession* const session = m_manager->CaptureSession(0);
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(m_clock.Monotonic(), session->LastTimeReceivedVideoData());
    const std::vector<const ConnectionOperationQueue*> queues = Queues();
    Advance(seconds(5));
    EXPECT_EQ(session, m_manager->CaptureSession(0));
    EXPECT_EQ(queues, Queues());
    EXPECT_EQ(0u, m_manager->PendingRecreationCount());
    EXPECT_EQ(0u, m_manager->StoppedQueueCount());
    m_manager->WaitForStoppedNetworkThreads();
    EXPECT_EQ(3, m_parts->Started(0));

    // Camera 0 becomes a network camera and the cameras restart 2 s after
    // its time-out: the old run's replacement must not bring back a local
    // session the new run does not have.
    AdvanceTo(third, seconds(42));
    ASSERT_EQ(nullptr, m_manager->CaptureSession(0));
    CameraSettings changed(0);
    changed.type = 1;
    changed.mjpegType = 0;
    changed.mjpegURL = "http://127.0.0.1:1/video.mjpg";
    ASSERT_TRUE(changed.Save(0, "test"));
    m_manager->Start();
    Advance(seconds(5));
    EXPECT_TRUE(m_manager->CaptureSessionIndices().empty());
    EXPECT_EQ(2u, m_manager->ConnectionQueueCount());
}

TEST_F(VyraSourceManagerTest, OnlyTheFirstSixteenStoredCamerasAreServed) {
    std::vector<int> kinds(18, kOtherType);
    kinds[0] = kinds[15] = kinds[16] = kLocal;
    kinds[17] = kRtsp;
    SaveCameras(kinds);
    ASSERT_EQ(18, CameraSettings::NumCameras());
    EXPECT_EQ(16, VyraSourceManager::ServedCameraCount());

    m_manager->Start();
    EXPECT_EQ((std::vector<int>{0, 15}), m_manager->CaptureSessionIndices());
    EXPECT_TRUE(m_manager->RtspCaptureSessionIndices().empty());
    ASSERT_EQ(16u, m_manager->ConnectionQueueCount());
    EXPECT_EQ(15, m_manager->ConnectionQueue(15)->GetCameraIndex());
    EXPECT_TRUE(m_parts->WaitUntilStarted(15, 1));
}

}  // namespace
}  // namespace vyra
