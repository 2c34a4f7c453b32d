// An RTSP camera's cost per frame: H.264 decoding of a 1280x720 stream and
// the copy of each decoded picture into the YV12 PixelBuffer the frame hub
// takes, through the session's own conversion. The stream is a 15 fps clip
// with a key frame every second, made once by ffmpeg in a temporary folder
// and held in memory, so the network and the demuxer are left out.
// us_per_frame is the figure to read.
#include <benchmark/benchmark.h>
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
#include <string>
#include <vector>

#include "capture/RTSPCaptureSession.h"
#include "media/FfmpegLog.h"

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

}  // namespace
