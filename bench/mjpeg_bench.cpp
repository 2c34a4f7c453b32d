// The MJPEG reader on a local multipart stream as fast as loopback carries
// it, at 640x480 and 1920x1080: images cut out per second and the reader
// thread's CPU time per image (the serving thread is not counted); the time
// column is per turn of the reader (one wait and up to 16 reads). The
// reader runs on the system clock, so images are handed to the frame hub at
// most every 65 ms as in use; motion detection is off, so the hub only
// stores what it is handed.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "BenchSettingsStore.h"
#include "capture/MJPEGSocket.h"
#include "core/CameraSettings.h"
#include "media/FrameHub.h"
#include "media/JpegCodec.h"
#include "peers/LoopbackTcpPeer.h"

namespace {

constexpr int kCamera = 0;

// A camera-like picture: gradients with some texture, quality 80.
std::string CameraJpeg(int width, int height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            for (int k = 0; k < 4; ++k)
                rgba[(size_t(r) * width + c) * 4 + k] =
                    static_cast<uint8_t>((r * (k + 1) + c * (3 - k) + ((r ^ c) & 31)) % 256);
    const vyra::ByteBuffer jpeg = vyra::EncodeRgbaJpeg(rgba.data(), width, height, width * 4, 80);
    return std::string(reinterpret_cast<const char*>(jpeg.Data()), jpeg.Length());
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Serves one connection: reads the request, then writes parts until the
// reader goes.
class StreamServer {
public:
    explicit StreamServer(std::string part) : m_part(std::move(part)) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~StreamServer() {
        m_stop = true;
        m_thread.join();
    }
    uint16_t Port() const { return m_listener.Port(); }

private:
    void Serve() {
        const int fd = m_listener.Accept(std::chrono::seconds(10));
        if (fd == -1)
            return;
        vyra::testing::LoopbackTcpPeer peer(fd);
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && !m_stop) {
            const std::vector<uint8_t> bytes = peer.Read(1, std::chrono::milliseconds(100));
            request.append(bytes.begin(), bytes.end());
        }
        const std::string header =
            "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n";
        if (!peer.Write(std::vector<uint8_t>(header.begin(), header.end())))
            return;
        const std::vector<uint8_t> part(m_part.begin(), m_part.end());
        while (!m_stop && peer.Write(part)) {
        }
    }

    std::string m_part;
    vyra::testing::LoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_MjpegReaderStream(benchmark::State& state) {
    vyra::bench::InstallBenchSettingsStore();
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::string jpeg = CameraJpeg(width, height);
    StreamServer server("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/video.mjpg";
    vyra::CameraSettings settings(kCamera);
    settings.type = 1;
    settings.mjpegURL = url;
    settings.detectMotion = false;
    settings.Save(kCamera, "bench");

    vyra::MJPEGSocket reader(kCamera, nullptr);
    reader.Create(0);
    reader.Connect(url);
    while (reader.GetImageCount() == 0) reader.Process();

    int32_t seen = -1;
    vyra::FrameHub::FrameForViewer(kCamera, seen, 0);
    const int32_t handedBefore = seen;
    const uint64_t imagesBefore = reader.GetImageCount();
    const double cpuBefore = ThreadCpuSeconds();
    // One iteration is one turn of the network thread.
    for (auto _ : state) reader.Process();
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    const double images = double(reader.GetImageCount() - imagesBefore);
    vyra::FrameHub::FrameForViewer(kCamera, seen, 0);
    state.counters["images_per_s"] = benchmark::Counter(images, benchmark::Counter::kIsRate);
    state.counters["handed_on_per_s"] =
        benchmark::Counter(double(seen - handedBefore), benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_image"] = images > 0 ? cpu * 1e6 / images : 0;
    state.counters["jpeg_bytes"] = double(jpeg.size());
    state.SetBytesProcessed(int64_t(images * double(jpeg.size())));
}
BENCHMARK(BM_MjpegReaderStream)->Args({640, 480})->Args({1920, 1080})->UseRealTime()->MinTime(2);

}  // namespace
