// The whole pipeline under load: vyra-testnode with one 640x480 camera at
// 15 fps, and 1, 2, 4 and 8 test viewers on loopback, each brought in by a
// pierce request from the rendezvous test peer (LAN style: NPAT type 255,
// no relays, a 127.0.0.x host of its own) and asking for full frames with
// live audio, each request once the last frame came. Per row, over a fixed
// window: the frames per second each viewer got, the node's CPU time per
// delivered frame (utime + stime of /proc/<pid>/stat) and its peak resident
// memory (VmHWM of /proc/<pid>/status). Every row runs a fresh node, so the
// peak is the row's own. Run by scripts/bench; it measures, it asserts
// nothing.
//
// Then 8 viewers of a noisy 640x480 camera (a lavfi graph with temporal
// noise on every sample, as the local device) and of an MJPEG camera served
// by ffmpeg at 15 fps; the time from the viewers' first image request, all
// at once, to each one's first decoded picture at 640x480 and 1136x640 with
// 1 and 8 viewers; and the idle cost, the node's CPU share with 16 stored
// cameras and no viewer: once with the test feeders (tiny 64x48 frames 15
// times a second, which wake every camera's thread), once as HTTP cameras
// whose server takes the connection and sends nothing, so nothing feeds the
// hub and what shows is the network threads' waiting.
//
//   vyra_pipeline_bench [--seconds N] [--keyed] [--baseline NODE]
// --keyed stores "Encryption" 1 and has every viewer agree a key and log in.
// --baseline runs every row a second time on NODE (a vyra-testnode built
// from an earlier tree) and prints it beside, marked "before".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/CameraSettings.h"
#include "core/NetAddress.h"
#include "core/SettingsStore.h"
#include "media/Vp8Decoder.h"
#include "peers/CameraWebServers.h"
#include "peers/LoopbackTcpPeer.h"
#include "peers/RendezvousPeer.h"
#include "peers/TestViewer.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/NodeProcess.h"
#include "support/TestFolders.h"

namespace vyra::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr uint32_t kLoopback = 0x7f000001;
constexpr auto kWait = 15s;
constexpr auto kFeederHeadStart = 1s;
// A login of this run's own: other processes' cameras may ping the
// rendezvous ports with the usual test account, and requests for this run's
// camera go to the camera of this run's account.
const std::string& Login() {
    static const std::string login = "bench-" + std::to_string(::getpid()) + "@example.com";
    return login;
}
constexpr const char* kPassword = "secret";
constexpr int kViewerCounts[] = {1, 2, 4, 8};
// Viewers live on 127.0.0.10 and up.
constexpr uint8_t kFirstViewerHost = 10;

SteadyTime Now() {
    return std::chrono::steady_clock::now();
}

// The test node as a child process, a fresh one per row.
class Node {
public:
    bool Start(const std::vector<std::string>& arguments, const std::string& program) {
        m_process = std::make_unique<NodeProcess>();
        return m_process->Start(arguments, program);
    }

    // Camera 0's port from the announcement line; 0 when none came.
    uint16_t ReadPort() {
        const std::optional<std::string> line = m_process->ReadLine(kWait);
        // A line without a camera port ends as 0 just like a missing line, and Measure treats 0 as
        // a failed start.
        return line ? FirstCameraPort(*line).value_or(0) : 0;
    }

    // utime + stime in seconds; fields 14 and 15, counted after the name's ')'.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(m_process->Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The process name may itself hold spaces or parentheses, so the last ')' is the one place
        // from which fields can be counted reliably.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            return 0;
        // Skips the ')' and the space after it. For "42 (a b) S 1 ..." the stream starts at "S",
        // which is field 3.
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        // Field 3 (state) is the first after the name.
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14)
                user = std::strtoull(field.c_str(), nullptr, 10);
            if (index == 15)
                system = std::strtoull(field.c_str(), nullptr, 10);
        }
        // The kernel counts in clock ticks: 150 user and 50 system ticks at 100 ticks per second
        // are 2.0 s. The result is no finer than one tick, so short windows give coarse figures.
        return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // VmHWM in KiB; 0 when unreadable.
    long PeakKib() const {
        std::ifstream in("/proc/" + std::to_string(m_process->Pid()) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            // rfind with position 0 is a prefix test. Six characters are the label, and strtol
            // skips the blanks and stops at the unit: "VmHWM:   20480 kB" gives 20480.
            if (line.rfind("VmHWM:", 0) == 0)
                return std::strtol(line.c_str() + 6, nullptr, 10);
        }
        return 0;
    }

    // SIGTERM, then the exit code (or 128 + signal); -1 after the wait.
    int Stop() {
        // -1 also stands for a node that was not started or could not be signalled, so the caller
        // sees a non-zero code in those cases too.
        if (!m_process || !m_process->Signal(SIGTERM))
            return -1;
        return m_process->WaitForExit(kWait).value_or(-1);
    }

private:
    std::unique_ptr<NodeProcess> m_process;
};

struct Options {
    int seconds = 10;
    bool keyed = false;
    std::string baseline;
    // Empty: every table; else only the one named (plain, noisy, mjpeg,
    // first, idle).
    std::string only;

    bool Wants(const char* table) const { return only.empty() || only == table; }
};

constexpr int kIdleCameras = 16;

// What a stored camera captures from: the node's own test feeder (no video
// device stored), a lavfi graph as its local device, or an HTTP MJPEG URL.
struct CameraSource {
    std::string videoID;
    std::string audioID;
    std::string mjpegUrl;
    bool highRes = true;
    // Viewers wait for the camera's live-audio headers before they count as
    // in; a camera without audio sends none.
    bool hasAudio = true;
};

// A camera-like picture: moving test content with temporal noise on every
// sample, as a sensor gives it, and a tone.
CameraSource NoisyCamera(int width, int height) {
    CameraSource camera;
    camera.videoID = "lavfi:testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                     ":rate=15,noise=alls=12:allf=t";
    camera.audioID = "lavfi:sine=frequency=440:sample_rate=16000";
    return camera;
}

CameraSource MjpegCamera(const std::string& url) {
    CameraSource camera;
    camera.mjpegUrl = url;
    camera.hasAudio = false;
    return camera;
}

// The result of one measuring window. cpuMsPerFrame and bytesPerFrame are averages over the frames
// of all viewers together, while the fps and audio figures are per viewer. peakMib is the
// exception in time: it covers the node's whole life, set-up included.
struct Row {
    int viewers = 0;
    double minFps = 0;
    double meanFps = 0;
    uint64_t frames = 0;
    double cpuMsPerFrame = 0;
    double cpuPercent = 0;
    double peakMib = 0;
    double audioPerViewerPerSecond = 0;
    uint64_t bytesPerFrame = 0;
};

// Cameras 0 .. count - 1 in a defaults file through the system's settings
// writer; camera 0's account hashes, or false.
bool WriteCameras(const std::filesystem::path& file, int count, bool keyed,
                  const CameraSource& source, Bytes& accountHash, Bytes& alternateHash) {
    UserDefaults store(file);
    SetSettingsStoreForTesting(&store);
    CameraSettings settings;
    settings.login = Login();
    settings.password = kPassword;
    settings.encryption = keyed ? 1 : 0;
    settings.highRes = source.highRes;
    settings.lastVideoID = source.videoID;
    settings.lastAudioID = source.audioID;
    if (!source.mjpegUrl.empty()) {
        settings.type = 1;
        settings.mjpegType = 0;
        settings.mjpegURL = source.mjpegUrl;
    }
    bool saved = true;
    for (int index = 0; index < count; ++index) saved = settings.Save(index, "bench") && saved;
    const CameraSettings stored(0);
    const ByteBuffer account = stored.AccountHash();
    const ByteBuffer alternate = stored.AlternateAccountHash();
    accountHash.assign(account.Data(), account.Data() + account.Length());
    alternateHash.assign(alternate.Data(), alternate.Data() + alternate.Length());
    const bool flushed = FlushSettings();
    SetSettingsStoreForTesting(nullptr);
    MainQueue::Shared().RunPending();
    return saved && flushed && accountHash.size() == 20 && alternateHash.size() == 20;
}

class PipelineRun {
public:
    PipelineRun(RendezvousPeer& peer, const Options& options, std::string program)
        : m_peer(peer), m_options(options), m_program(std::move(program)) {}

    // The node's CPU share with kIdleCameras cameras and no viewer; nullopt
    // (with a message) when the set-up failed.
    std::optional<double> MeasureIdle(const CameraSource& source = {}) {
        const std::optional<uint16_t> port = StartNode(kIdleCameras, {"--size", "64x48"}, source);
        if (!port)
            return std::nullopt;
        std::this_thread::sleep_for(kFeederHeadStart);
        const double cpuStart = m_node.CpuSeconds();
        const SteadyTime start = Now();
        std::this_thread::sleep_for(std::chrono::seconds(m_options.seconds));
        const double cpu = m_node.CpuSeconds() - cpuStart;
        const double elapsed = std::chrono::duration<double>(Now() - start).count();
        StopNode();
        return cpu / elapsed * 100;
    }

    // One row; nullopt (with a message) when the set-up failed.
    std::optional<Row> Measure(int viewerCount, const CameraSource& source = {}) {
        if (!StartWithViewers(viewerCount, source))
            return std::nullopt;
        // Every viewer's encoder running before the window opens.
        for (auto& viewer : m_viewers) viewer->RequestImage(true, true);
        if (!Pump([&] {
                return std::all_of(m_viewers.begin(), m_viewers.end(),
                                   [](const auto& v) { return !v->VideoFrames().empty(); });
            }))
            return Fail("no first frame");

        std::vector<uint64_t> frames(m_viewers.size(), 0);
        std::vector<uint64_t> audio(m_viewers.size(), 0);
        uint64_t bytes = 0;
        for (auto& viewer : m_viewers) {
            Forget(*viewer);
            viewer->RequestImage(true, true);
        }
        const double cpuStart = m_node.CpuSeconds();
        const SteadyTime start = Now();
        const SteadyTime end = start + std::chrono::seconds(m_options.seconds);
        while (Now() < end) {
            int read = 0;
            for (size_t i = 0; i < m_viewers.size(); ++i) {
                TestViewer& viewer = *m_viewers[i];
                viewer.Tick();
                read += viewer.Poll(0);
                audio[i] += viewer.AudioFrames().size();
                if (!viewer.VideoFrames().empty()) {
                    frames[i] += viewer.VideoFrames().size();
                    for (const auto& frame : viewer.VideoFrames()) bytes += frame.vp8.size();
                    viewer.RequestImage(true, true);
                }
                Forget(viewer);
            }
            if (read == 0)
                std::this_thread::sleep_for(200us);
        }
        const double elapsed = std::chrono::duration<double>(Now() - start).count();
        const double cpu = m_node.CpuSeconds() - cpuStart;

        Row row;
        row.viewers = viewerCount;
        row.minFps = static_cast<double>(*std::min_element(frames.begin(), frames.end())) / elapsed;
        for (const uint64_t count : frames) row.frames += count;
        row.meanFps = static_cast<double>(row.frames) / elapsed / viewerCount;
        row.cpuMsPerFrame = row.frames == 0 ? 0 : cpu * 1000 / static_cast<double>(row.frames);
        row.cpuPercent = cpu / elapsed * 100;
        row.peakMib = static_cast<double>(m_node.PeakKib()) / 1024;
        uint64_t audioTotal = 0;
        for (const uint64_t count : audio) audioTotal += count;
        row.audioPerViewerPerSecond = static_cast<double>(audioTotal) / elapsed / viewerCount;
        row.bytesPerFrame = row.frames == 0 ? 0 : bytes / row.frames;

        for (auto& viewer : m_viewers) viewer->Close();
        Pump([] { return false; }, 50ms);
        StopNode();
        return row;
    }

    // Milliseconds from the viewers' first image request, all at once, to
    // each one's first decoded picture; the slowest and the mean.
    std::optional<std::pair<double, double>> MeasureFirstPicture(int viewerCount,
                                                                 const CameraSource& source) {
        if (!StartWithViewers(viewerCount, source))
            return std::nullopt;
        std::vector<std::optional<double>> took(m_viewers.size());
        const SteadyTime asked = Now();
        for (auto& viewer : m_viewers) viewer->RequestImage(true, true);
        const bool all = Pump([&] {
            for (size_t i = 0; i < m_viewers.size(); ++i) {
                TestViewer& viewer = *m_viewers[i];
                if (took[i] || viewer.VideoFrames().empty())
                    continue;
                const TestViewer::VideoFrame& frame = viewer.VideoFrames().front();
                Vp8Decoder decoder;
                decoder.Open(static_cast<int>(frame.width), static_cast<int>(frame.height));
                const uint32_t length = static_cast<uint32_t>(frame.vp8.size());
                if (!frame.IsKeyFrame() ||
                    decoder.DecodeToRGBA(frame.vp8.data(), length).Length() == 0)
                    return true;  // not a picture: fails below
                took[i] = std::chrono::duration<double, std::milli>(Now() - asked).count();
            }
            return std::all_of(took.begin(), took.end(),
                               [](const auto& t) { return t.has_value(); });
        });
        for (auto& viewer : m_viewers) viewer->Close();
        Pump([] { return false; }, 50ms);
        StopNode();
        if (!all ||
            !std::all_of(took.begin(), took.end(), [](const auto& t) { return t.has_value(); }))
            return Fail("a first picture did not come or did not decode");
        double slowest = 0, sum = 0;
        for (const auto& t : took) {
            slowest = std::max(slowest, *t);
            sum += *t;
        }
        return std::make_pair(slowest, sum / static_cast<double>(took.size()));
    }

private:
    // A node with one camera of source and viewerCount viewers in.
    bool StartWithViewers(int viewerCount, const CameraSource& source) {
        const std::optional<uint16_t> started = StartNode(1, {}, source);
        if (!started)
            return false;
        const uint16_t port = *started;
        // A session made before the camera knows its audio rate has no live
        // audio.
        std::this_thread::sleep_for(kFeederHeadStart);
        for (int i = 0; i < viewerCount; ++i) {
            if (!AddViewer(port, static_cast<uint8_t>(kFirstViewerHost + i), source.hasAudio)) {
                Fail("viewer " + std::to_string(i) + " did not come in");
                return false;
            }
        }
        return true;
    }

    // A node serving cameras stored cameras, once it pinged; camera 0's port.
    std::optional<uint16_t> StartNode(int cameras, std::vector<std::string> arguments,
                                      const CameraSource& source) {
        if (m_folder.Path().empty())
            return Fail("no temporary folder");
        m_environment.Set("XDG_CONFIG_HOME", m_folder.Path().string());
        m_environment.Set("XDG_STATE_HOME", (m_folder.Path() / "state").string());
        const std::filesystem::path defaults = m_folder.Path() / "defaults.json";
        if (!WriteCameras(defaults, cameras, m_options.keyed, source, m_accountHash,
                          m_alternateHash))
            return Fail("the cameras could not be stored");
        m_peer.Clear();
        // This tree's node keeps its system log out of the table (an
        // earlier tree's takes no such option).
        if (m_program == VYRA_TESTNODE_PATH) {
            arguments.push_back("--log");
            arguments.push_back((m_folder.Path() / "node.log").string());
        }
        arguments.push_back(defaults.string());
        if (!m_node.Start(arguments, m_program))
            return Fail("vyra-testnode did not start");
        const uint16_t port = m_node.ReadPort();
        if (port == 0)
            return Fail("no announcement from vyra-testnode");
        const DatagramMatch ping = WithOpcode(PeerOps::kPing, 0);
        const Bytes account = m_accountHash;
        const auto ours = [ping, account](const ReceivedDatagram& d) {
            return ping(d) && std::equal(account.begin(), account.end(), d.accountHash.begin());
        };
        if (m_peer.WaitFor(ours, 1, kWait).empty())
            return Fail("the camera never pinged");
        return port;
    }

    void StopNode() {
        const int exitCode = m_node.Stop();
        if (exitCode != 0)
            std::fprintf(stderr, "vyra_pipeline_bench: the node ended with %d\n", exitCode);
    }

    std::nullopt_t Fail(const std::string& why) {
        std::fprintf(stderr, "vyra_pipeline_bench: %s\n", why.c_str());
        return std::nullopt;
    }

    // What the counters took is dropped, so a long run stays small.
    static void Forget(TestViewer& viewer) {
        viewer.VideoFrames().clear();
        viewer.AudioFrames().clear();
        viewer.Messages().clear();
        viewer.SessionMessages().clear();
        viewer.Datagrams().clear();
    }

    // Viewers make progress only when ticked and polled, so every wait on them goes through here.
    // The condition is tested before the deadline: if it already holds, the call succeeds without
    // touching a socket.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds wait = kWait) {
        const SteadyTime deadline = Now() + wait;
        while (!done()) {
            if (Now() >= deadline)
                return false;
            int read = 0;
            for (auto& viewer : m_viewers) {
                viewer->Tick();
                read += viewer->Poll(0);
            }
            if (read == 0)
                std::this_thread::sleep_for(200us);
        }
        return true;
    }

    bool AddViewer(uint16_t port, uint8_t host, bool withAudio) {
        const uint32_t ip = (kLoopback & 0xffffff00u) | host;
        m_viewers.push_back(std::make_unique<TestViewer>(m_accountHash, m_alternateHash,
                                                         NetAddress(kLoopback, port),
                                                         Clock::System(), std::nullopt, ip));
        TestViewer& viewer = *m_viewers.back();
        viewer.SetRecordDatagrams(false);
        const PeerAddress self = LoopbackAddress(host, viewer.Port());
        SendOptions toThisCamera;
        toThisCamera.toAccount.emplace();
        std::copy(m_accountHash.begin(), m_accountHash.end(), toThisCamera.toAccount->begin());
        if (!viewer.IsValid() ||
            !m_peer.SendPierceRequest(0, PeerHost{self, self}, 255, {}, {}, toThisCamera))
            return false;
        viewer.Connect();
        if (!Pump([&] {
                return viewer.IsConnected() && (!withAudio || viewer.AudioHeadersCount() > 0);
            }))
            return false;
        if (m_options.keyed) {
            viewer.StartKeyExchange(2);
            if (!Pump([&] { return viewer.IsKeyReady(); }))
                return false;
            viewer.Login(TestViewer::LoginToken(Login(), kPassword));
        }
        Forget(viewer);
        return true;
    }

    RendezvousPeer& m_peer;
    const Options m_options;
    const std::string m_program;
    TempFolder m_folder{"vyra-pipeline-bench"};
    ScopedEnvironment m_environment;
    Bytes m_accountHash;
    Bytes m_alternateHash;
    std::vector<std::unique_ptr<TestViewer>> m_viewers;
    // Last: the node goes first.
    Node m_node;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc) {
            options.seconds = std::atoi(argv[++i]);
            if (options.seconds < 1 || options.seconds > 600)
                return std::nullopt;
        } else if (argument == "--keyed") {
            options.keyed = true;
        } else if (argument == "--baseline" && i + 1 < argc) {
            options.baseline = argv[++i];
        } else if (argument == "--only" && i + 1 < argc) {
            options.only = argv[++i];
            const std::string_view tables[] = {"plain", "noisy", "mjpeg", "first", "idle"};
            if (std::find(std::begin(tables), std::end(tables), options.only) == std::end(tables))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

int Run(const Options& options) {
    MainQueue::Shared().BindToCurrentThread();
    ScopedEnvironment environment;
    RendezvousPeer peer;
    // An earlier tree's node knows the servers' standard port only.
    if (!peer.Start(options.baseline.empty() ? 0 : RendezvousPeer::kStandardPort)) {
        std::fprintf(stderr,
                     "vyra_pipeline_bench: the rendezvous test servers could not bind on 127.0.0.1 "
                     "and 127.0.0.2\n");
        return 1;
    }
    environment.Set("VYRA_SERVER_HOST_1", peer.Setting(0));
    environment.Set("VYRA_SERVER_HOST_2", peer.Setting(1));
    std::printf(
        "Whole pipeline: vyra-testnode, one 640x480 camera at 15 fps, full frames with "
        "live audio, %d s per row%s\n",
        options.seconds, options.keyed ? ", encrypted and logged in" : "");
    std::printf("%7s %7s %10s %10s %8s %12s %9s %10s %10s %12s\n", "viewers", "node", "min fps",
                "mean fps", "frames", "CPU ms/frame", "CPU %", "bytes/fr", "audio/s", "VmHWM MiB");
    // This tree's node, then the baseline's when given.
    std::vector<std::pair<const char*, std::string>> nodes{{"now", VYRA_TESTNODE_PATH}};
    if (!options.baseline.empty())
        nodes.emplace_back("before", options.baseline);
    int failures = 0;
    auto printRow = [&](const std::string& label, const char* name, const std::optional<Row>& row) {
        if (!row) {
            ++failures;
            std::printf("%7s %7s %10s\n", label.c_str(), name, "failed");
            return;
        }
        std::printf("%7s %7s %10.2f %10.2f %8llu %12.3f %9.1f %10llu %10.1f %12.1f\n",
                    label.c_str(), name, row->minFps, row->meanFps,
                    static_cast<unsigned long long>(row->frames), row->cpuMsPerFrame,
                    row->cpuPercent, static_cast<unsigned long long>(row->bytesPerFrame),
                    row->audioPerViewerPerSecond, row->peakMib);
        std::fflush(stdout);
    };
    if (options.Wants("plain")) {
        for (const int count : kViewerCounts) {
            for (const auto& [name, program] : nodes) {
                PipelineRun run(peer, options, program);
                printRow(std::to_string(count), name, run.Measure(count));
            }
        }
    }
    if (options.Wants("noisy")) {
        std::printf(
            "Noisy: a 640x480 lavfi camera with temporal noise on every sample, 8 viewers\n");
        for (const auto& [name, program] : nodes) {
            PipelineRun run(peer, options, program);
            printRow("8", name, run.Measure(8, NoisyCamera(640, 480)));
        }
    }
    if (options.Wants("mjpeg")) {
        std::printf("MJPEG: a 640x480 camera at 15 fps from ffmpeg over HTTP, 8 viewers\n");
        for (const auto& [name, program] : nodes) {
            testing::FfmpegMjpegServer server("/video.mjpg", 640, 480, 15);
            if (!server.Start()) {
                ++failures;
                std::printf("%7s %7s %10s\n", "8", name, "no ffmpeg");
                continue;
            }
            PipelineRun run(peer, options, program);
            printRow("8", name, run.Measure(8, MjpegCamera(server.Url())));
        }
    }
    if (options.Wants("first")) {
        std::printf(
            "First picture: ms from the viewers' first full-image request, all at once, to each "
            "one's first decoded picture (noisy camera)\n");
        std::printf("%12s %7s %7s %10s %10s\n", "picture", "viewers", "node", "slowest", "mean");
        const struct {
            int width, height;
            const char* picture;
        } sizes[] = {{640, 480, "640x480"}, {1280, 720, "1136x640"}};
        for (const auto& size : sizes) {
            for (const int count : {1, 8}) {
                for (const auto& [name, program] : nodes) {
                    PipelineRun run(peer, options, program);
                    const auto took =
                        run.MeasureFirstPicture(count, NoisyCamera(size.width, size.height));
                    if (!took) {
                        ++failures;
                        std::printf("%12s %7d %7s %10s\n", size.picture, count, name, "failed");
                        continue;
                    }
                    std::printf("%12s %7d %7s %10.1f %10.1f\n", size.picture, count, name,
                                took->first, took->second);
                    std::fflush(stdout);
                }
            }
        }
    }
    if (options.Wants("idle")) {
        auto printIdle = [&](const char* name, const std::optional<double>& cpu) {
            if (!cpu) {
                ++failures;
                std::printf("%7s %10s\n", name, "failed");
                return;
            }
            std::printf("%7s CPU %6.2f %% of a core\n", name, *cpu);
            std::fflush(stdout);
        };
        std::printf(
            "Idle: %d stored cameras (64x48 test pattern fed 15 times a second), no viewer, "
            "%d s\n",
            kIdleCameras, options.seconds);
        for (const auto& [name, program] : nodes) {
            PipelineRun run(peer, options, program);
            printIdle(name, run.MeasureIdle());
        }
        // A configured network camera that sends nothing: the reader's
        // connection is open (a listener that never answers) and nothing
        // feeds the hub, as for cameras that are on but idle.
        testing::LoopbackListener silent(64);
        const std::string silentUrl =
            "http://127.0.0.1:" + std::to_string(silent.Port()) + "/video.mjpg";
        std::printf("Idle: %d stored HTTP cameras that send nothing, no viewer, %d s\n",
                    kIdleCameras, options.seconds);
        for (const auto& [name, program] : nodes) {
            PipelineRun run(peer, options, program);
            printIdle(name,
                      silent.Port() == 0 ? std::nullopt : run.MeasureIdle(MjpegCamera(silentUrl)));
        }
    }
    peer.Stop();
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vyra::test

int main(int argc, char** argv) {
    const std::optional<vyra::test::Options> options = vyra::test::ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: vyra_pipeline_bench [--seconds 1..600] [--keyed] [--baseline NODE] "
                     "[--only plain|noisy|mjpeg|first|idle]\n");
        return 2;
    }
    return vyra::test::Run(*options);
}
