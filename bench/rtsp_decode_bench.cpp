// An RTSP camera's cost per frame. BM_Decode720p and BM_Copy720p: H.264
// decoding of a 1280x720 stream and the copy of each decoded picture into
// the YV12 PixelBuffer the frame hub takes, through the session's own
// conversion, on a 15 fps clip with a key frame every second that ffmpeg
// makes once and that is held in memory (network and demuxer left out);
// us_per_frame is the figure to read. BM_LiveRtspSession720p: a whole
// RTSPCaptureSession on a live 1280x720 30 fps stream from the tests'
// GStreamer RTSP server on 127.0.0.1 (RTSP over TCP, demuxing, decoding,
// the copy, the frame hub); cpu_us_per_frame is this process's CPU time per
// frame that reached the hub.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/RTSPCaptureSession.h"
#include "core/CameraSettings.h"
#include "media/FfmpegLog.h"
#include "media/FrameHub.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "support/CameraTestEnvironment.h"
#include "support/LoopbackProbe.h"

namespace {

constexpr int kFrames = 60;

struct Clip {
    std::vector<AVPacket*> packets;
    AVCodecParameters* parameters = nullptr;
    bool ok = false;
};

// Made once: ffmpeg encodes a test picture, libavformat reads its packets.
const Clip& TheClip() {
    static const Clip clip = [] {
        Clip made;
        vyra::InstallFfmpegLogFilter();
        char folder[] = "/tmp/vyra-rtsp-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return made;
        const std::string file = std::string(folder) + "/clip.mkv";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=15 -frames:v " +
            std::to_string(kFrames) +
            " -c:v libx264 -preset ultrafast -tune zerolatency -g 15 -pix_fmt yuv420p '" + file +
            "'";
        if (std::system(command.c_str()) == 0) {
            AVFormatContext* input = nullptr;
            if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) == 0) {
                if (avformat_find_stream_info(input, nullptr) >= 0 && input->nb_streams > 0) {
                    made.parameters = avcodec_parameters_alloc();
                    avcodec_parameters_copy(made.parameters, input->streams[0]->codecpar);
                    AVPacket* packet = av_packet_alloc();
                    while (av_read_frame(input, packet) >= 0) {
                        if (packet->stream_index == 0)
                            made.packets.push_back(av_packet_clone(packet));
                        av_packet_unref(packet);
                    }
                    av_packet_free(&packet);
                    made.ok = !made.packets.empty();
                }
                avformat_close_input(&input);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return made;
    }();
    return clip;
}

// Decodes the whole clip; copy says whether each picture is also copied.
int64_t DecodeClip(const Clip& clip, bool copy, SwsContext*& scaler) {
    const AVCodec* codec = avcodec_find_decoder(clip.parameters->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, clip.parameters);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    int64_t frames = 0;
    const auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            if (copy) {
                vyra::PixelBuffer picture =
                    vyra::RTSPCaptureSession::PictureFromFrame(*frame, scaler);
                benchmark::DoNotOptimize(picture.YPlane());
            }
            ++frames;
            av_frame_unref(frame);
        }
    };
    for (AVPacket* packet : clip.packets) {
        avcodec_send_packet(context, packet);
        drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return frames;
}

// Wall time of the measured work, per frame, in microseconds (computed here
// rather than as an inverted rate, which this Google Benchmark version
// prints with a wrong prefix).
void PerFrame(benchmark::State& state, int64_t frames, std::chrono::nanoseconds spent) {
    state.SetItemsProcessed(frames);
    if (frames > 0)
        state.counters["us_per_frame"] =
            std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(frames);
}

// Decoding alone (argument 0), or decoding with the copy into the hub's
// image (argument 1).
void BM_Decode720p(benchmark::State& state) {
    const Clip& clip = TheClip();
    if (!clip.ok) {
        state.SkipWithError("ffmpeg with libx264 could not make the clip");
        return;
    }
    const bool copy = state.range(0) != 0;
    SwsContext* scaler = nullptr;
    int64_t frames = 0;
    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frames += DecodeClip(clip, copy, scaler);
        spent += std::chrono::steady_clock::now() - start;
    }
    sws_freeContext(scaler);
    PerFrame(state, frames, spent);
}
BENCHMARK(BM_Decode720p)->ArgName("copy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The copy alone, and the swscale path a non-4:2:0 camera would take.
void BM_Copy720p(benchmark::State& state) {
    const auto format = static_cast<AVPixelFormat>(state.range(0));
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = 1280;
    frame->height = 720;
    av_frame_get_buffer(frame, 0);
    for (int plane = 0; plane < 3 && frame->data[plane] != nullptr; ++plane)
        std::fill_n(frame->data[plane], static_cast<size_t>(frame->linesize[plane]) * 360,
                    static_cast<uint8_t>(64 * plane + 32));
    SwsContext* scaler = nullptr;
    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vyra::PixelBuffer picture = vyra::RTSPCaptureSession::PictureFromFrame(*frame, scaler);
        benchmark::DoNotOptimize(picture.YPlane());
        spent += std::chrono::steady_clock::now() - start;
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
    PerFrame(state, static_cast<int64_t>(state.iterations()), spent);
}
BENCHMARK(BM_Copy720p)
    ->Arg(AV_PIX_FMT_YUV420P)
    ->Arg(AV_PIX_FMT_YUV422P)
    ->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The tests' RTSP server (tests/peers/RtspTestServer.py) as a child process
// for one benchmark; it also quits by itself after a minute.
class LiveRtspServer {
public:
    LiveRtspServer() {
        const std::string script = std::string(VYRA_SOURCE_DIR) + "/tests/peers/RtspTestServer.py";
        if (::access("/usr/bin/python3", X_OK) != 0 || ::access(script.c_str(), R_OK) != 0)
            return;
        std::random_device seed;
        m_port = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(seed));
        const std::string port = std::to_string(m_port);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/usr/bin/python3", "python3", script.c_str(), "--port", port.c_str(),
                    "--width", "1280", "--height", "720", "--rate", "30", "--audio", "none",
                    "--lifetime", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int wait = 0; m_pid > 0 && wait < 300 && !m_listening; ++wait) {
            m_listening = vyra::test::AcceptsOnLoopback(m_port);
            if (!m_listening)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~LiveRtspServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    LiveRtspServer(const LiveRtspServer&) = delete;
    LiveRtspServer& operator=(const LiveRtspServer&) = delete;

    bool IsListening() const { return m_listening; }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/stream"; }

private:
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_listening = false;
};

void BM_LiveRtspSession720p(benchmark::State& state) {
    constexpr int kCamera = 0;
    vyra::test::CameraTestEnvironment environment(vyra::Clock::System(), "rtsp-bench");
    LiveRtspServer server;
    if (!environment.IsReady() || !server.IsListening()) {
        state.SkipWithError("GStreamer's RTSP server for /usr/bin/python3 did not start");
        return;
    }
    vyra::CameraSettings settings;
    settings.type = 1;
    settings.mjpegType = 2;
    settings.mjpegURL = server.Url();
    settings.Save(kCamera, "bench");
    vyra::FrameHub::ClearAll();
    // A queue never run: no ONVIF client (the server speaks none).
    vyra::MainQueue quiet(vyra::Clock::System());
    vyra::RTSPCaptureSession session(kCamera, quiet);
    session.Start();
    // The stream's first key frame, before anything is measured.
    int32_t counter = 0;
    for (int wait = 0; wait < 200 && counter == 0; ++wait) {
        vyra::FrameHub::FrameForViewer(kCamera, counter, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double cpu = 0;
    double wall = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        int32_t first = counter;
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        vyra::FrameHub::FrameForViewer(kCamera, counter, 1);
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        frames += counter - first;
    }
    session.Stop();
    session.WaitUntilIdle();
    if (frames <= 0) {
        state.SkipWithError("no frame reached the hub");
        return;
    }
    state.counters["fps"] = static_cast<double>(frames) / wall;
    state.counters["cpu_us_per_frame"] = cpu * 1e6 / static_cast<double>(frames);
}
BENCHMARK(BM_LiveRtspSession720p)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
