// How long a live viewer waits between two frames while the camera's
// network thread has other work: camera 0 runs its real network thread in
// this process (a 640x480 test pattern at 15 fps into the frame hub), one
// test viewer on loopback asks for full frames, each request once the last
// frame came, and the longest gap between two arrivals is taken over a
// window. Rows:
//   quiet         nothing else to do, for reference;
//   router search the relay listener's TCP port search, a scripted router
//                 answering every request after 1 s (15 ports taken, then
//                 one mapped), the window ending with the search;
//   finalisation  a 300 s event (640x480 at 5 fps with a 16 kHz tone, as
//                 the recorder writes it) finalised on the network thread
//                 with cloud upload on (WebM build, thumbnail, index walk),
//                 the window from 1 s before to 1 s after it.
// The goal is a longest gap under 150 ms at 15 fps. Run by scripts/bench;
// it measures, it asserts nothing.
//
//   vyra_viewer_gap_bench [--seconds N]   (the quiet row's window)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/AppSettings.h"
#include "core/CameraSettings.h"
#include "events/CameraRecorder.h"
#include "events/EventCloudSink.h"
#include "events/EventFiles.h"
#include "events/EventRecorder.h"
#include "events/EventTestFixture.h"
#include "events/RecordingInfo.h"
#include "media/CameraStatusTable.h"
#include "media/FrameHub.h"
#include "net/ConnectionOperationQueue.h"
#include "net/ListeningSocket.h"
#include "net/NetworkParts.h"
#include "net/RelayListener.h"
#include "net/RouterMapper.h"
#include "peers/TestViewer.h"
#include "platform/MainQueue.h"
#include "support/CameraTestEnvironment.h"
#include "support/LanDiscoveryOff.h"

namespace vyra::test {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr uint32_t kLoopback = 0x7f000001;
constexpr uint32_t kViewerIp = 0x7f00000a;  // 127.0.0.10
constexpr int kCamera = 0;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kFrameInterval = std::chrono::microseconds(66667);
constexpr auto kRouterAnswer = 1s;
constexpr int kTakenRelayPorts = 15;
constexpr int64_t kEventMs = 300000;

SteadyTime Now() {
    return std::chrono::steady_clock::now();
}

// The main socket's router: every request mapped, after a second.
class SlowRouter final : public RouterMapper {
public:
    int AddUDPPortRoute(int) override {
        std::this_thread::sleep_for(kRouterAnswer);
        return kMapped;
    }
    int AddTCPPortRoute(int) override {
        std::this_thread::sleep_for(kRouterAnswer);
        return kMapped;
    }
};

class DiscardingCloud final : public EventCloudSink {
public:
    void UploadCloudEventImage(const PixelBuffer&, const std::string&, const std::string&,
                               const std::string&, const std::string&, const std::string&,
                               const std::string&, int) override {}
    void UploadCloudEventVideo(const std::string&, const ByteBuffer&, const ByteBuffer&,
                               const std::string&, const std::string&, const std::string&, int,
                               bool, const std::string&, const std::string&, int) override {}
    void PurgeCloudEvent(const std::string&, const std::string&, const std::string&,
                         const std::string&, int) override {}
};

// The real recorder, which finalises a prepared event in the turn after
// the bench asks for it and tells how long that took.
class FinalisingRecorder final : public CameraRecorder {
public:
    explicit FinalisingRecorder(Clock& clock) : m_recorder(kCamera, clock) {}
    void Tick() override {
        m_recorder.Tick();
        if (!m_asked.exchange(false))
            return;
        const SteadyTime start = Now();
        m_recorder.FinalizeRecording(m_basePath);
        m_tookMs = std::chrono::duration<double, std::milli>(Now() - start).count();
        m_done = true;
    }
    EventRecorder* Events() override { return &m_recorder; }

    void Finalise(const std::string& basePath) {
        m_basePath = basePath;
        m_asked = true;
    }
    bool IsDone() const { return m_done; }
    double TookMs() const { return m_tookMs; }

private:
    EventRecorder m_recorder;
    std::string m_basePath;  // written before m_asked, read after it
    std::atomic<bool> m_asked{false};
    std::atomic<bool> m_done{false};
    std::atomic<double> m_tookMs{0};
};

class BenchParts final : public NetworkParts {
public:
    BenchParts() : NetworkParts(Clock::System()) {}
    std::unique_ptr<RouterMapper> CreateRouter() override { return std::make_unique<SlowRouter>(); }
    std::unique_ptr<CameraRecorder> CreateRecorder(int) override {
        auto recorder = std::make_unique<FinalisingRecorder>(GetClock());
        recorder_ = recorder.get();
        return recorder;
    }
    // The relay's search: the first ports taken, then one mapped.
    std::unique_ptr<RelayListener> CreateRelayListener() override {
        ListeningSocket::Options options;
        options.router = [this](int) {
            std::this_thread::sleep_for(kRouterAnswer);
            if (++relayRequests <= kTakenRelayPorts)
                return 3;  // taken on the router
            relaySearchEnded = true;
            return RouterMapper::kMapped;
        };
        return std::make_unique<ListeningSocket>(options, GetClock());
    }

    std::atomic<FinalisingRecorder*> recorder_{nullptr};
    std::atomic<int> relayRequests{0};
    std::atomic<bool> relaySearchEnded{false};
};

// Camera frames into the frame hub at 15 fps, from a thread of their own.
class Feeder {
public:
    Feeder() {
        for (int i = 0; i < 30; ++i) m_frames.push_back(PatternFrame(kWidth, kHeight, i));
        m_thread = std::thread([this] {
            SteadyTime next = Now();
            for (size_t n = 0; !m_stop; ++n) {
                FrameHub::OnVideoFrame(kCamera, m_frames[n % m_frames.size()]);
                next += kFrameInterval;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Feeder() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::vector<PixelBuffer> m_frames;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Gaps {
    double longestMs = 0;
    double fps = 0;
    size_t frames = 0;
};

class Bench {
public:
    bool Start() {
        if (!m_environment.IsReady())
            return Fail("no settings store");
        TurnLanDiscoveryOff(m_environment.environment, m_environment.Folder() / "bundle");
        AppSettings::SetAutoConfigRouter(true);
        AppSettings::SetPublicProxyEnabled(true);
        AppSettings::SetPublicProxyAutoConfigRouter(true);
        CameraSettings settings;
        settings.login = "viewer@example.com";
        settings.password = "secret";
        settings.lastVideoID = "bench-camera";
        settings.highRes = true;
        settings.cloudUploadEnabled = true;
        settings.cloudEmail = "owner@example.com";
        settings.motionEventsFolder = (m_environment.Folder() / "events").string();
        if (!settings.Save(kCamera, "bench"))
            return Fail("the camera could not be stored");
        SetEventCloudSink(&m_cloud);
        FrameHub::ClearAll();
        m_feeder = std::make_unique<Feeder>();
        m_thread = std::make_unique<ConnectionOperationQueue>(kCamera, m_parts);
        // The main socket's port is published once its search mapped it.
        const ByteBuffer hash = CameraSettings(kCamera).AccountHash();
        const SteadyTime deadline = Now() + 20s;
        while (CameraStatusTable::FindLANSources(hash).empty() && Now() < deadline)
            std::this_thread::sleep_for(5ms);
        const std::vector<LANSource> sources = CameraStatusTable::FindLANSources(hash);
        if (sources.empty())
            return Fail("the camera never published its port");
        const uint16_t port = sources[0].GetHost().GetPublicAddress().GetPort();
        const ByteBuffer alternate = CameraSettings(kCamera).AlternateAccountHash();
        m_viewer = std::make_unique<TestViewer>(
            std::span<const uint8_t>(hash.Data(), hash.Length()),
            std::span<const uint8_t>(alternate.Data(), alternate.Length()),
            NetAddress(kLoopback, port), Clock::System(), std::nullopt, kViewerIp);
        m_viewer->SetRecordDatagrams(false);
        const NetAddress self(kViewerIp, m_viewer->Port());
        CameraStatusTable::PushLanViewer(kCamera, Host(255, self, self));
        m_viewer->Connect();
        if (!Pump([&] { return m_viewer->IsConnected(); }, 10s))
            return Fail("the viewer did not connect");
        m_viewer->RequestImage(true);
        if (!Pump([&] { return !m_viewer->VideoFrames().empty(); }, 10s))
            return Fail("no first frame");
        Forget();
        m_viewer->RequestImage(true);
        return true;
    }

    ~Bench() {
        if (m_viewer)
            m_viewer->Close();
        m_thread.reset();
        m_feeder.reset();
        SetEventCloudSink(nullptr);
        FrameHub::ClearAll();
    }

    // Frames until done() holds (and for at least minimum); the longest
    // gap between two of them.
    Gaps Watch(const std::function<bool()>& done, std::chrono::milliseconds minimum) {
        Gaps gaps;
        const SteadyTime start = Now();
        std::optional<Clock::MonoTime> last;
        Clock::MonoTime first{};
        const SteadyTime limit = start + 600s;
        while ((Now() - start < minimum || !done()) && Now() < limit) {
            m_viewer->Tick();
            const int read = m_viewer->Poll(0);
            if (!m_viewer->VideoFrames().empty()) {
                for (const TestViewer::VideoFrame& frame : m_viewer->VideoFrames()) {
                    if (last)
                        gaps.longestMs = std::max(
                            gaps.longestMs,
                            std::chrono::duration<double, std::milli>(frame.when - *last).count());
                    else
                        first = frame.when;
                    last = frame.when;
                    ++gaps.frames;
                }
                m_viewer->RequestImage(true);
            }
            Forget();
            if (read == 0)
                std::this_thread::sleep_for(200us);
        }
        if (last && gaps.frames > 1)
            gaps.fps = static_cast<double>(gaps.frames - 1) /
                       std::chrono::duration<double>(*last - first).count();
        return gaps;
    }

    BenchParts& Parts() { return *m_parts; }
    std::string EventsFolder() const { return EventsFolderPath(kCamera); }

private:
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds wait) {
        const SteadyTime deadline = Now() + wait;
        while (!done()) {
            if (Now() >= deadline)
                return false;
            m_viewer->Tick();
            if (m_viewer->Poll(0) == 0)
                std::this_thread::sleep_for(200us);
        }
        return true;
    }
    void Forget() {
        m_viewer->VideoFrames().clear();
        m_viewer->AudioFrames().clear();
        m_viewer->Messages().clear();
        m_viewer->SessionMessages().clear();
        m_viewer->Datagrams().clear();
    }
    bool Fail(const std::string& why) {
        std::fprintf(stderr, "vyra_viewer_gap_bench: %s\n", why.c_str());
        return false;
    }

    CameraTestEnvironment m_environment{Clock::System(), "gap-bench"};
    DiscardingCloud m_cloud;
    std::shared_ptr<BenchParts> m_parts = std::make_shared<BenchParts>();
    std::unique_ptr<Feeder> m_feeder;
    std::unique_ptr<ConnectionOperationQueue> m_thread;
    std::unique_ptr<TestViewer> m_viewer;
};

// A kept 300 s event's block files, as the recorder leaves them.
bool PrepareEvent(const std::string& basePath) {
    const RecordedEvent event = RecordEvent(kWidth, kHeight, kEventMs, 16000);
    RecordingInfo info;
    info.width = kWidth;
    info.height = kHeight;
    info.audioChannels = 1;
    info.sampleRate = 16000;
    info.motionCount = 1;
    return WriteEventFiles(basePath, event) && info.Write(basePath + ".nfo");
}

void PrintRow(const char* name, const Gaps& gaps, const std::string& note) {
    std::printf("%-14s %10.1f %8.2f %8zu  %s\n", name, gaps.longestMs, gaps.fps, gaps.frames,
                note.c_str());
    std::fflush(stdout);
}

int Run(int quietSeconds) {
    std::printf(
        "Longest gap between two frames at one viewer: 640x480 at 15 fps, full frames, "
        "goal under 150 ms\n");
    std::printf("%-14s %10s %8s %8s  %s\n", "while", "gap ms", "fps", "frames", "");
    Bench bench;
    if (!bench.Start())
        return 1;
    BenchParts& parts = bench.Parts();
    // The relay's search began with the camera's thread; the viewer came in
    // after the main socket's first answer.
    const int before = parts.relayRequests.load();
    const Gaps search = bench.Watch([&] { return parts.relaySearchEnded.load(); }, 1s);
    PrintRow("router search", search,
             std::to_string(parts.relayRequests.load() - before) + " relay port requests of " +
                 std::to_string(kRouterAnswer.count()) + " s");

    const Gaps quiet = bench.Watch([] { return true; }, std::chrono::seconds(quietSeconds));
    PrintRow("quiet", quiet, "");

    const std::string basePath = bench.EventsFolder() + "/2018-03-04_05.06.07.089";
    if (!PrepareEvent(basePath)) {
        std::fprintf(stderr, "vyra_viewer_gap_bench: the event could not be written\n");
        return 1;
    }
    FinalisingRecorder* recorder = parts.recorder_.load();
    bench.Watch([] { return true; }, 1s);
    recorder->Finalise(basePath);
    bool doneFor = false;
    SteadyTime doneAt{};
    const Gaps finalising = bench.Watch(
        [&] {
            if (recorder->IsDone() && !doneFor) {
                doneFor = true;
                doneAt = Now();
            }
            return doneFor && Now() - doneAt >= 1s;
        },
        1s);
    const bool built = std::filesystem::exists(basePath + ".webm");
    char note[128];
    std::snprintf(note, sizeof note, "a 300 s event, finalised in %.0f ms%s", recorder->TookMs(),
                  built ? "" : " (its WebM was NOT built)");
    PrintRow("finalisation", finalising, note);
    return built ? 0 : 1;
}

}  // namespace
}  // namespace vyra::test

int main(int argc, char** argv) {
    int seconds = 5;
    if (argc == 3 && std::string(argv[1]) == "--seconds")
        seconds = std::atoi(argv[2]);
    if (argc != 1 && argc != 3)
        seconds = 0;
    if (seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "usage: vyra_viewer_gap_bench [--seconds 1..600]\n");
        return 2;
    }
    vyra::MainQueue::Shared().BindToCurrentThread();
    return vyra::test::Run(seconds);
}
